// libFuzzer target: any bytes as a JSON text, read, printed and read again.
// A crash, a hang, a leak or a printed text that does not read back is a
// finding; a reading error is a verdict.
#include <cstdint>
#include <string>

#include "Json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonObject* value = nullptr;
    if (JsonParse(text.c_str(), &value) != json_success) return 0;
    const std::string printed = JsonObject_ToString(value);
    JsonObject* again = nullptr;
    if (JsonParse(printed.c_str(), &again) != json_success) __builtin_trap();
    if (printed != JsonObject_ToString(again)) __builtin_trap();
    JsonObject_Put(again);
    JsonObject_Put(value);
    return 0;
}
