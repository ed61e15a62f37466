// Secure map text: an 80-character header that binds the text to this
// device, then the map's JSON text (with its terminating zero) in base64.
// The header binds, it does not hide: the body decodes without any key.
#pragma once
#include <cstdint>
#include <string>

// The two keys hashed with the device id into the header. Every file written
// under other keys stops loading, so these values never change.
struct SecureMapKeys {
    const char* before;  // hashed ahead of the device id
    const char* after;   // hashed after it
};
inline constexpr SecureMapKeys kSecureMapKeys = {"ds_map.secure:device-binding:1", "1:device-binding:ds_map.secure"};

inline constexpr int kSecureHeaderLength = 80;

// Ten words as "%08x": the five of SHA-1(before + device id), then the five
// of SHA-1(device id + after); out receives 80 characters and a zero.
void BuildSecureHeader(const std::string& deviceId, char out[kSecureHeaderLength + 1]);
// Compares the 80 stored characters with the header of deviceId.
bool CheckSecureHeader(const std::string& deviceId, const char* stored);

// The whole secure text of the map at handle, for this device; a handle that
// names no map is written as the empty object "{ }".
std::string SecureTextOfMap(int32_t map);
// A new map from a body of at most length characters (base64 of JSON text;
// decoding stops at the first character outside the alphabet). Its handle,
// or -1 when the text is not JSON or not an object.
int32_t MapFromSecureBody(const char* body, int64_t length);

// The map saved in the named file of the save area: a new map's handle, or -1
// for a file that is missing, refused, too short, from another device or not
// JSON. Nothing is logged.
int32_t LoadSecureMapFile(const char* name);
