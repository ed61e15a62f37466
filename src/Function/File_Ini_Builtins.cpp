// The INI built-ins over the game's one open INI file.
#include "Function/File_Ini_Builtins.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "IO/IO_OpenIni.h"
#include "IO/IniFile.h"
#include "Platform/MemoryManager.h"

namespace {

// The text form of any value, as the debug output writes it.
std::string ValueText(RValue* args, int32_t argc, int32_t i)
{
    // A missing argument gives empty text, so the optional default of F_IniReadString may be left
    // out.
    if (argc <= i) return {};
    const RValue& v = args[i];
    // Strings are returned as they stand, with a null reference or null text turned into "". Other
    // kinds go through ValueTextBuffer.
    if (v.Kind() == VALUE_STRING) return v.pRefString && v.pRefString->text ? v.pRefString->text : "";
    ValueTextBuffer text;
    text.Write(&v);
    return text.Text();
}

// Opens nothing itself: it tests that an INI file is open and otherwise raises message, so the
// callers return with the result they set beforehand.
bool Open(const char* message)
{
    if (OpenIni_Get()) return true;
    RaiseErrorText(message);
    return false;
}

constexpr const char* kNoRead = "Trying to read from undefined INI file";
constexpr const char* kNoWrite = "Trying to write to undefined INI file";
constexpr const char* kNoChange = "Trying to change undefined INI file";

} // namespace

void F_IniOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (argc < 1 || args[0].Kind() == VALUE_UNDEFINED) return;
    const std::string name = BRGetString(args, argc, 0);
    if (name.empty()) return;
    // The old file is closed before the new one is opened and set. A missing, undefined or empty
    // name has returned above, which leaves the current file open.
    OpenIni_Close();
    OpenIni_Set(IniFile::Open(name.c_str()));
}

void F_IniOpenFromString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    // Unlike F_IniOpen, a missing or undefined argument still replaces the current file, here with
    // one made from empty text.
    const std::string text = (argc < 1 || args[0].Kind() == VALUE_UNDEFINED) ? "" : BRGetString(args, argc, 0);
    OpenIni_Close();
    OpenIni_Set(IniFile::OpenFromText(text.c_str()));
}

void F_IniClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetValueString(&result, OpenIni_Close().c_str()); }

void F_IniReadString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, "");
    if (!Open(kNoRead)) return;
    const IniKey* key = OpenIni_Get()->FindKey(BRGetString(args, argc, 0), BRGetString(args, argc, 1));
    // The default is made into text only when the key is missing, so a key that exists with an
    // empty value gives that empty value.
    SetValueString(&result, key ? key->value : ValueText(args, argc, 2).c_str());
}

void F_IniReadReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The default is set before the check for an open file, so it's also the result when that
    // check fails.
    SetReal(&result, argc > 2 ? BRGetReal(args, argc, 2) : 0);
    if (!Open(kNoRead)) return;
    const IniKey* key = OpenIni_Get()->FindKey(BRGetString(args, argc, 0), BRGetString(args, argc, 1));
    // strtod takes the leading number: "12abc" gives 12 and "abc" gives 0, not the default,
    // because the key was found.
    if (key) SetReal(&result, strtod(key->value, nullptr));
}

void F_IniWriteString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (!Open(kNoWrite)) return;
    const std::string section = BRGetString(args, argc, 0);
    const std::string key = BRGetString(args, argc, 1);
    // The text may run a toString that closes the file or opens another: the
    // file is taken once the text is made.
    const std::string value = ValueText(args, argc, 2);
    if (!Open(kNoWrite)) return;
    OpenIni_Get()->WriteString(section.c_str(), key.c_str(), value.c_str());
}

void F_IniWriteReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (!Open(kNoWrite)) return;
    const std::string section = BRGetString(args, argc, 0);
    const std::string key = BRGetString(args, argc, 1);
    // "%f" writes six decimals, so 1.5 becomes "1.500000" and 0.1234567 becomes "0.123457". The
    // largest double needs 309 digits before the point, about 317 characters in all, which fits
    // here.
    char text[512];
    snprintf(text, sizeof text, "%f", BRGetReal(args, argc, 2));
    OpenIni_Get()->WriteString(section.c_str(), key.c_str(), text);
}

void F_IniKeyExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (!Open(kNoRead)) return;
    // A key with an empty value still counts as existing, since the found pointer is tested and
    // not its text.
    SetReal(&result, OpenIni_Get()->FindKey(BRGetString(args, argc, 0), BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_IniSectionExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (!Open(kNoRead)) return;
    SetReal(&result, OpenIni_Get()->FindSection(BRGetString(args, argc, 0)) ? 1 : 0);
}

void F_IniKeyDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (!Open(kNoChange)) return;
    const std::string section = BRGetString(args, argc, 0);
    OpenIni_Get()->DeleteKey(section.c_str(), BRGetString(args, argc, 1));
}

void F_IniSectionDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (!Open(kNoChange)) return;
    OpenIni_Get()->DeleteSection(BRGetString(args, argc, 0));
}
