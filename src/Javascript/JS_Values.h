// Install routines of the smaller members of the object library: Math,
// Boolean and Number, the Error family, Date and JSON.
#pragma once

void JS_InitMath();
void JS_InitBoolean();
void JS_InitNumber();
void JS_InitErrors();
void JS_InitDate();
void JS_InitJSON();

class BRObjectBase;
// The prototype of an error kind ("TypeError" ...), null before JS_InitErrors.
BRObjectBase* JS_ErrorPrototype(const char* kind);
void JS_ForgetErrors();
