// Secure map files: the device-bound header over a map's base64 JSON text,
// and reading such files back into maps.
#include "Function/DsMap_Secure.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Function/Json_Builtins.h"
#include "IO/Linux/DeviceId.h"
#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen_File.h"
#include "Support/Digest.h"
#include "Support/TextCodec.h"

namespace {

// Hashes a and then b as one continuous message, with no separator, and writes the digest at out
// as 40 lowercase hex digits and a zero. Swapping a and b gives another digest, which is how
// BuildSecureHeader gets two different halves from one device id. out needs room for 41
// characters.
void SecureDigestWords(const std::string& a, const std::string& b, char* out)
{
    Sha1Context c;
    Sha1Reset(&c);
    Sha1Input(&c, a.data(), a.size());
    Sha1Input(&c, b.data(), b.size());
    Sha1Result(&c);
    // Each word takes eight digits and a zero, and the next word overwrites that zero: word 0 ends
    // at out[8], where word 1 begins. The zero padding keeps the offsets valid, since 0x1a2b
    // becomes 00001a2b; without it a short word would end the string early.
    for (int i = 0; i < 5; ++i) snprintf(out + 8 * i, 9, "%08x", c.intermediateHash[i]);
}

} // namespace

void BuildSecureHeader(const std::string& deviceId, char out[kSecureHeaderLength + 1])
{
    SecureDigestWords(kSecureMapKeys.before, deviceId, out);
    // This must come second. The first half leaves its zero at out[40], and this half's first
    // digit replaces it; its own zero lands at out[80], the last element.
    SecureDigestWords(deviceId, kSecureMapKeys.after, out + 40);
}

bool CheckSecureHeader(const std::string& deviceId, const char* stored)
{
    char expected[kSecureHeaderLength + 1];
    BuildSecureHeader(deviceId, expected);
    // Exactly 80 bytes are compared, so stored needs no terminating zero but must have 80 readable
    // characters. The digits are lowercase, so the same header in capitals does not match.
    return memcmp(expected, stored, kSecureHeaderLength) == 0;
}

std::string SecureTextOfMap(int32_t map)
{
    std::string json;
    if (!MapToJsonText(map, &json)) json = "{ }";
    char header[kSecureHeaderLength + 1];
    BuildSecureHeader(GetDeviceId(), header);
    // The terminating zero is part of what is encoded.
    const size_t bytes = json.size() + 1;
    // Base64 turns every started group of three bytes into four characters. For "{ }" with its
    // zero, bytes is 4, so the body takes (4 + 2) / 3 * 4 = 8 characters and the string starts at
    // 80 + 8 + 1 = 89. pop_back drops the extra one and leaves 88.
    std::string text(kSecureHeaderLength + (bytes + 2) / 3 * 4 + 1, '\0');
    memcpy(text.data(), header, kSecureHeaderLength);
    Base64Encode(json.c_str(), bytes, text.data() + kSecureHeaderLength);
    text.pop_back();
    return text;
}

int32_t MapFromSecureBody(const char* body, int64_t length)
{
    if (length < 0) length = 0;
    // Three bytes for every four characters, and room for the zero that ends
    // the text even when the body lacks its own.
    const int64_t capacity = length * 3 / 4 + 4;
    // The decoder takes its capacity as an int, so a larger one is turned down here, before the
    // cast could cut it and before memory is allocated. A body of 8 characters gives 8 * 3 / 4 + 4
    // = 10.
    if (capacity > INT32_MAX) return -1;
    std::vector<char> text(static_cast<size_t>(capacity), '\0');
    // The body may lack a terminating zero: strnlen stops at the first zero or at length, and the
    // copy gives the decoder a terminated string.
    const std::string copy(body, strnlen(body, static_cast<size_t>(length)));
    Base64Decode(copy.c_str(), static_cast<int>(capacity), text.data(), true);
    return JsonTextToMap(text.data(), -1);
}

int32_t LoadSecureMapFile(const char* name)
{
    char path[4096];
    // path serves only to have the name checked against the save area; the open below takes the
    // name itself. The null test must stay first.
    if (!name || MakeSavePath(path, sizeof path, name) != 0) return -1;
    LoadSaveFile* file = LoadSave_fopen(name, "rb");
    if (!file) return -1;
    const int32_t size = LoadSave_fseek(file, 0, 2);
    // Back to the start after the seek to the end that gave the size; otherwise the header read
    // would find nothing.
    LoadSave_fseek(file, 0, 0);
    int32_t result = -1;
    char header[kSecureHeaderLength + 1] = {};
    // The order matters: the size is tested before the read, and the header is compared only once
    // all 80 characters have arrived. The body is not read or decoded unless the header matches. A
    // file of exactly 80 characters still passes, with an empty body.
    if (size >= kSecureHeaderLength && LoadSave_fread(header, 1, kSecureHeaderLength, file) == kSecureHeaderLength &&
        CheckSecureHeader(GetDeviceId(), header)) {
        std::vector<char> body(static_cast<size_t>(size - kSecureHeaderLength) + 1, '\0');
        // n may be less than was asked for, and only those n bytes are decoded. For a file of 88
        // characters, body holds 9 and at most 8 are read, so the last stays zero.
        const int32_t n = LoadSave_fread(body.data(), 1, size - kSecureHeaderLength, file);
        result = MapFromSecureBody(body.data(), n);
    }
    // Every path after a successful open comes through here, so a return added above would leak
    // the file.
    LoadSave_fclose(file);
    return result;
}
