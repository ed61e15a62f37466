// libFuzzer target: any bytes (up to the first zero) as the text of
// JSON.parse in script-object mode, and the value read printed again with
// JSON.stringify. A crash, a leak, deep nesting that overflows the stack or a
// read outside the text is a finding; a SyntaxError is a verdict.
#include <cstdint>
#include <string>

#include "JSLibrarySupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartScriptObjectGame();
    const char* seeds[] = {"{\"a\":[1,2.5,-3e2,true,false,null],\"b\":{\"c\":\"\\u00e9\\ud83d\\ude00\\n\"}}",
                           "[[[[[]]]]]", "\"@i64@ff$i64$\"", "{}{}", "[1,]", " 12 "};
    int n = 0;
    for (const char* s : seeds) {
        const std::string t = s;
        fuzz::WriteSeed("seed" + std::to_string(n++), std::vector<uint8_t>(t.begin(), t.end()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    RValue v = fuzz::CallMember("JSON.parse", nullptr, {fuzz::Text(text)});
    if (v.Kind() == VALUE_OBJECT && v.pObj) PushGCRoot(v.pObj);
    RValue printed = fuzz::CallMember("JSON.stringify", nullptr, {v});
    if (v.Kind() == VALUE_OBJECT && v.pObj) PopGCRoots(1);
    FreeValue(&printed);
    // A sweep after every input, so that each starts from the same heap: an
    // input that leaves more allocations than it frees is then a leak for
    // the checker, not values waiting for a collection.
    fuzz::CollectAll();
    return 0;
}
