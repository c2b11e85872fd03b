// Credential decryption for the simulated login. Stateless; any thread.
#include "CCredentialCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace qv {
namespace sim {

namespace {

// Turns a password into an AES key and IV and runs AES-CBC over base64 texts in both directions.
// Decrypt decodes the base64 first and Encrypt encodes last; in between both go through Crypt,
// which asks DeriveKey for the key and picks the cipher by its length. The base64 decoder is
// strict: line breaks and missing padding are errors.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool Crypt(bool encrypt, const std::string& in, const std::string& keySource, std::string& out) {
    std::string key = CCredentialCipher::DeriveKey(keySource);
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_192_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // k is passed as key and as IV. CBC reads only 16 bytes of IV, so a 24-byte key lends its
    // first 16.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, k, encrypt ? 1 : 0) != 1) return false;
    // Padding adds 1 to 16 bytes when encrypting, so 16 bytes of input give 32 of output; the 32
    // spare bytes cover this.
    std::string buf(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(&buf[0]);
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1)
        return false;
    // When decrypting, this is where wrong padding shows, often the sign of a wrong key. out is
    // still untouched then.
    if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return false;
    buf.resize(static_cast<size_t>(n1 + n2));
    out.swap(buf);
    return true;
}

}  // namespace

// Adds i + 1 to byte i and fills up with zero bytes: "abc" becomes "bdf" and 13 zeros. Lengths of
// 128 to 255 read as negative, so those sources are not shifted at all. Sources over 24 bytes are
// cut to 24.
std::string CCredentialCipher::DeriveKey(const std::string& keySource) {
    std::string key = keySource;
    // The counter is compared with the low 8 bits of the length read as a signed value.
    signed char limit = static_cast<signed char>(keySource.size() & 0xFF);
    for (signed char i = 0; i < limit; ++i)
        key[static_cast<size_t>(i)] = static_cast<char>((static_cast<unsigned char>(key[i]) + i + 1) & 0xFF);
    key.resize(keySource.size() <= 16 ? 16 : 24, '\0');
    return key;
}

bool CCredentialCipher::Decrypt(const std::string& base64, const std::string& keySource,
                                std::string& plain) {
    std::string raw;
    // CBC data is whole 16-byte blocks; an empty text decodes without error but holds none.
    if (!Base64Decode(base64, raw) || raw.empty() || raw.size() % 16 != 0) return false;
    return Crypt(false, raw, keySource, plain);
}

bool CCredentialCipher::Encrypt(const std::string& plain, const std::string& keySource,
                                std::string& base64) {
    std::string raw;
    if (!Crypt(true, plain, keySource, raw)) return false;
    base64 = Base64Encode(raw);
    return true;
}

// On failure out may hold the groups decoded so far. "TWE=" gives the values 19, 22, 4 and 0, and
// its one padding sign drops the third byte, leaving "Ma".
bool CCredentialCipher::Base64Decode(const std::string& in, std::string& out) {
    out.clear();
    if (in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = in[i + j];
            if (c == '=') {
                if (i + 4 != in.size() || j < 2) return false;
                v[j] = 0;
                ++pad;
            } else {
                if (pad) return false;
                v[j] = Sextet(c);
                if (v[j] < 0) return false;
            }
        }
        unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out += static_cast<char>((triple >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(triple & 0xFF);
    }
    return true;
}

std::string CCredentialCipher::Base64Encode(const std::string& in) {
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size, since size - 2 would wrap round for input shorter than 2 bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned t = (unsigned(static_cast<unsigned char>(in[i])) << 16) |
                     (unsigned(static_cast<unsigned char>(in[i + 1])) << 8) |
                     unsigned(static_cast<unsigned char>(in[i + 2]));
        out += kAlphabet[(t >> 18) & 63];
        out += kAlphabet[(t >> 12) & 63];
        out += kAlphabet[(t >> 6) & 63];
        out += kAlphabet[t & 63];
    }
    size_t rest = in.size() - i;
    if (rest) {
        unsigned t = unsigned(static_cast<unsigned char>(in[i])) << 16;
        if (rest == 2) t |= unsigned(static_cast<unsigned char>(in[i + 1])) << 8;
        out += kAlphabet[(t >> 18) & 63];
        out += kAlphabet[(t >> 12) & 63];
        out += rest == 2 ? kAlphabet[(t >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace sim
}  // namespace qv
