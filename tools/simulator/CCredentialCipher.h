// The service side of the login credential protection: derives the key and IV from a
// password, and decrypts (and, for the simulator's own checks, encrypts) base64 texts.
// Stateless; used on the simulator's io_context thread.
#pragma once

#include <string>

namespace qv {
namespace sim {

class CCredentialCipher {
public:
    // Key bytes derived from a key source: 16 bytes (AES-128) for sources of up to 16
    // bytes, 24 bytes (AES-192) for longer ones. The IV is the first 16 key bytes.
    static std::string DeriveKey(const std::string& keySource);
    // Decrypts a base64 text (already URL-decoded); false on bad base64 or bad padding.
    static bool Decrypt(const std::string& base64, const std::string& keySource, std::string& plain);
    static bool Encrypt(const std::string& plain, const std::string& keySource, std::string& base64);
    static bool Base64Decode(const std::string& in, std::string& out);
    static std::string Base64Encode(const std::string& in);
};

}  // namespace sim
}  // namespace qv
