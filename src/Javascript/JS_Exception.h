// The error objects script-object mode throws (TypeError, ReferenceError,
// RangeError, SyntaxError): made as plain objects with "name" and "message"
// and thrown as the script exception, so that a script try block catches them.
#pragma once

struct RValue;

[[noreturn]] void JS_ThrowTypeError(const char* message);
[[noreturn]] void JS_ThrowReferenceError(const char* message);
[[noreturn]] void JS_ThrowRangeError(const char* message);
[[noreturn]] void JS_ThrowSyntaxError(const char* message);
// Throws any value as the script exception.
[[noreturn]] void JS_ThrowValue(const RValue* value);
