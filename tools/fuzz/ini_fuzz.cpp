// libFuzzer target: any text as an INI file: parsed, read by the runner's
// "options.ini" section reader, changed, written out and parsed again. The
// written text must read back as the same sections, keys and values (their
// order aside: reading gives them in reverse), unless a value holds a double
// quote, which the written form cannot carry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "IO/IniFile.h"
#include "Option/Options.h"
#include "Platform/MemoryManager.h"

namespace {

// Every (section, key, value), sorted.
std::vector<std::string> Entries(const IniFile& ini)
{
    std::vector<std::string> out;
    for (IniSection* s = ini.Sections(); s; s = s->next) {
        out.push_back(std::string("[") + (s->name ? s->name : "<null>") + "]");
        for (IniKey* k = s->keys; k; k = k->next) {
            out.push_back(std::string(s->name ? s->name : "<null>") + "\n" + (k->name ? k->name : "<null>") + "\n" +
                          (k->value ? k->value : "<null>"));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool AnyValueHasAQuote(const IniFile& ini)
{
    for (IniSection* s = ini.Sections(); s; s = s->next) {
        for (IniKey* k = s->keys; k; k = k->next) {
            if (k->value && strchr(k->value, '"')) return true;
        }
    }
    return false;
}

std::string Text(IniFile& ini)
{
    char* text = ini.Serialise();
    std::string s = text ? text : "";
    MemoryManager::Free(text);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    const char* seeds[] = {
        "[Linux]\r\nDisplayName=\"My Game\"\r\nOrientLandscape=True\r\nOrientPortrait=0\r\n",
        "; comment\n# another\n[a]\nk = v\n\n[b]\nx=\"quoted ; not a comment\"\ny=1 ; trailing\n",
        "[Linux]\nDebug=1\nTrace=0\nNewDebugger=1\ndebugIP=127.0.0.1:6502\n",
        "no section=1\n[empty]\n[=]\n=value\n[ spaced ]\n  key  =  'single'  \n",
    };
    int n = 0;
    for (const char* s : seeds) fuzz::WriteSeed("ini-" + std::to_string(n++), std::vector<uint8_t>(s, s + strlen(s)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile* ini = IniFile::OpenFromText(text.c_str());
    if (!ini) return 0;
    // The runner's reader of its configuration, as if the file were options.ini.
    ApplyLinuxIniSection(*ini);
    for (IniSection* s = ini->Sections(); s; s = s->next) {
        for (IniKey* k = s->keys; k; k = k->next) {
            (void)ini->ReadString(s->name, k->name, nullptr);
            (void)ini->ReadInt(s->name, k->name, 0);
        }
    }
    ini->WriteString("fuzz", "key", "value");
    if (ini->Sections()) ini->DeleteSection(ini->Sections()->name);
    const std::string written = Text(*ini);
    IniFile* again = IniFile::OpenFromText(written.c_str());
    if (!AnyValueHasAQuote(*ini) && Entries(*again) != Entries(*ini)) {
        fprintf(stderr, "fuzz: written INI text does not read back the same\n--- written\n%s\n--- read back\n%s\n",
                written.c_str(), Text(*again).c_str());
        abort();
    }
    delete again;
    delete ini;
    return 0;
}
