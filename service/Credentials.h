// Protection of login credentials: the password-keyed AES-CBC encryption with base64 text,
// query escaping of that text, and random GUIDs. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

struct SGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Where random GUID bytes come from.
extern const char* const kRandomSource;  // "/dev/urandom"

// Encrypts plain with a key derived from keySource; out receives the base64 text.
// False when the cipher fails (out is then unusable).
bool EncryptString(const std::string& plain, const std::string& keySource, std::string& out);
// The key bytes EncryptString derives from a key source (16 or 24 bytes); also its IV source.
std::string DeriveKey(const std::string& keySource);
// "+" -> "%2B", "/" -> "%2F", "=" -> "%3D"; nothing else changes.
void EscapeForQuery(std::string& text);

// Fills guid with 16 random bytes from the random source. 0 on success; otherwise -1 and,
// when error is given, a text naming the cause. Never ends the process.
int CoCreateGuid(SGuid& guid, std::string* error = nullptr);
int CoCreateGuidFrom(const char* source, SGuid& guid, std::string* error);
// 36 lower-case characters in the 8-4-4-4-12 form and a terminating zero; false (buffer
// untouched) when size is below 37.
bool GuidToString(const SGuid& guid, char* buffer, size_t size);
// A fresh random GUID text into buffer when size > 36. False when nothing was written.
bool NewGuidString(char* buffer, size_t size, std::string* error = nullptr);
bool NewGuidStringFrom(const char* source, char* buffer, size_t size, std::string* error);

}  // namespace qv
