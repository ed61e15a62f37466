// libFuzzer target: a RegExp pattern, its flags and a subject (the input
// split at its first two zero bytes) through the constructor, exec, test,
// String match, search, replace (global and not) and split. A crash, a hang
// (a search that never ends), a leak or a read outside a text is a finding;
// a SyntaxError for a bad pattern is a verdict.
#include <cstdint>
#include <string>

#include "JSLibrarySupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartScriptObjectGame();
    const char* seeds[][3] = {{"(a+)+b", "g", "aaaaab"},  {"^\\s*(\\w+)=(\\d*)$", "m", "x=1\ny=\n"},
                              {"x*", "g", "abc"},          {"(?=c)", "gi", "ABC"},
                              {"[", "", "a"},              {"(a)|(b)", "", "b"},
                              {"\\$\\d", "g", "$1 $2 $$"}, {"", "gg", ""}};
    int n = 0;
    for (const auto& s : seeds) {
        std::string bytes = std::string(s[0]) + '\0' + s[1] + '\0' + s[2];
        fuzz::WriteSeed("seed" + std::to_string(n++), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t a = input.find('\0');
    const size_t b = a == std::string::npos ? a : input.find('\0', a + 1);
    const std::string pattern = input.substr(0, a);
    const std::string flags = a == std::string::npos ? "" : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    // Texts of script-object mode end at a zero byte.
    std::string subject = b == std::string::npos ? pattern : input.substr(b + 1);
    subject = subject.substr(0, subject.find('\0'));
    RValue re = fuzz::CallMember("RegExp", nullptr, {fuzz::Text(pattern), fuzz::Text(flags)});
    if (re.Kind() == VALUE_OBJECT && re.pObj) {
        PushGCRoot(re.pObj);
        RValue global = fuzz::CallMember("RegExp", nullptr, {re, fuzz::Text("g")});
        for (const char* m : {"RegExp.prototype.exec", "RegExp.prototype.test", "RegExp.prototype.exec"}) {
            RValue r = fuzz::CallMember(m, re.pObj, {fuzz::Text(subject)});
            FreeValue(&r);
        }
        RValue s = fuzz::CallMember("String", nullptr, {fuzz::Text(subject)});
        // The call releases the text it is given.
        RValue wrapper = fuzz::CallMember("Object", nullptr, {s});
        if (wrapper.Kind() == VALUE_OBJECT && wrapper.pObj) {
            PushGCRoot(wrapper.pObj);
            const RValue patterns[] = {re, JS_ObjectValue(global.Kind() == VALUE_OBJECT ? global.pObj : re.pObj)};
            for (const RValue& p : patterns) {
                RValue r = fuzz::CallMember("String.prototype.match", wrapper.pObj, {p});
                FreeValue(&r);
                r = fuzz::CallMember("String.prototype.search", wrapper.pObj, {p});
                FreeValue(&r);
                r = fuzz::CallMember("String.prototype.replace", wrapper.pObj, {p, fuzz::Text("[$&$1$`$'$$$9$10]")});
                FreeValue(&r);
                r = fuzz::CallMember("String.prototype.split", wrapper.pObj, {p});
                FreeValue(&r);
            }
            PopGCRoots(1);
        }
        FreeValue(&wrapper);
        PopGCRoots(1);
    }
    FreeValue(&re);
    // A sweep after every input, so that each starts from the same heap: an
    // input that leaves more allocations than it frees is then a leak for
    // the checker, not values waiting for a collection.
    fuzz::CollectAll();
    return 0;
}
