// Credential encryption, query escaping and random GUIDs. Stateless; any thread.
// The key derivation, IV, padding and encoding are the web service's wire contract.
#include "service/Credentials.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

namespace qv {

// The default for the GUID functions below; the variants ending in "From" take another path, which
// lets a caller make the source fail.
const char* const kRandomSource = "/dev/urandom";

namespace {

const size_t kBlock = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Adds 1 to 16 bytes, each holding the number added: 5 bytes get 11 bytes of value 11, and 16
// bytes get a whole further block. Empty input becomes one full block.
std::string Pkcs7Pad(const std::string& plain) {
    size_t n = kBlock - plain.size() % kBlock;
    return plain + std::string(n, static_cast<char>(n));
}

// padded must be a whole number of 16-byte blocks, as Pkcs7Pad makes it, since the cipher's own
// padding is turned off.
bool CbcEncrypt(const std::string& key, const std::string& padded, std::string& cipher) {
    // DeriveKey gives 16 or 24 bytes, which choose AES-128 or AES-192; no other key length may
    // come in here.
    const EVP_CIPHER* type = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_192_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    const unsigned char* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_EncryptInit_ex(context.get(), type, nullptr, keyBytes, keyBytes) != 1) return false;
    // Without this OpenSSL would add a second padding block and the length check at the end would
    // fail.
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) return false;
    // One block more than needed, the room OpenSSL may ask for; the resize below cuts it back to
    // what was written.
    cipher.assign(padded.size() + kBlock, '\0');
    int written = 0, last = 0;
    unsigned char* outBytes = reinterpret_cast<unsigned char*>(&cipher[0]);
    if (EVP_EncryptUpdate(context.get(), outBytes, &written,
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size())) != 1)
        return false;
    if (EVP_EncryptFinal_ex(context.get(), outBytes + written, &last) != 1) return false;
    cipher.resize(static_cast<size_t>(written + last));
    return cipher.size() == padded.size();
}

std::string Base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus one for the zero EVP_EncodeBlock writes at
    // the end. 16 bytes need 24 characters, so 25 are reserved, and the resize drops the last.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement is not searched again. from
    // must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string SystemError(const char* what, const char* source, int number) {
    return std::string("CoCreateGuid(): ") + what + ": " + source + ": " + strerror(number);
}

// Bytes 78 56 34 12 (hex) give 0x12345678, whatever the byte order of the machine. count may be at
// most 4, the size of the result.
uint32_t LittleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

std::string DeriveKey(const std::string& keySource) {
    std::string key(keySource);
    // The service adds i + 1 to the first (length mod 256) bytes, and to none when that
    // count read as a signed byte is negative.
    int8_t count = static_cast<int8_t>(static_cast<uint8_t>(keySource.size() & 0xFF));
    // A source of "abc" becomes "bdf": 1, 2 and 3 are added to its bytes. The count never exceeds
    // the length, so the index stays inside the key.
    for (int8_t i = 0; i < count; ++i)
        key[i] = static_cast<char>(static_cast<uint8_t>(key[i]) + i + 1);
    // Comes after the additions, so the filling zeros are not changed by them. Sources of up to 16
    // bytes are filled to 16, those of 17 to 23 bytes to 24, and longer ones are cut to 24.
    key.resize(keySource.size() <= 16 ? 16 : 24, '\0');
    return key;
}

bool EncryptString(const std::string& plain, const std::string& keySource, std::string& out) {
    std::string key = DeriveKey(keySource);
    std::string cipher;
    bool ok = CbcEncrypt(key, Pkcs7Pad(plain), cipher);
    // Wipes the derived key before its memory is released, and does so before the result is
    // checked, so that a failure wipes it too.
    OPENSSL_cleanse(&key[0], key.size());
    if (!ok) return false;
    out = Base64(cipher);
    return true;
}

// Covers the three characters of Base64 that have a meaning in a query. It is no general escaping:
// "&" or "%" in other text would pass unchanged.
void EscapeForQuery(std::string& text) {
    ReplaceAll(text, "+", "%2B");
    ReplaceAll(text, "/", "%2F");
    ReplaceAll(text, "=", "%3D");
}

// Returns 0 or -1 and fills guid only once all 16 bytes are read. error may be null.
int CoCreateGuidFrom(const char* source, SGuid& guid, std::string* error) {
    int fd;
    do {
        fd = open(source, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = SystemError("open", source, errno);
        return -1;
    }
    unsigned char bytes[16];
    size_t got = 0;
    // A read may deliver fewer bytes than asked for or be interrupted by a signal, so it is
    // repeated until the buffer is full.
    while (got < sizeof bytes) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) {
                // Only a negative result sets errno. A source that ends early gets its own text
                // with the counts, such as "got 10 of 16 bytes requested".
                if (n < 0) {
                    *error = SystemError("read", source, errno);
                } else {
                    char text[160];
                    snprintf(text, sizeof text, "CoCreateGuid(): read: %s: EOF, got %zu of %zu bytes requested",
                             source, got, sizeof bytes);
                    *error = text;
                }
            }
            // Closed after the text is made, because close could change the errno the text is
            // built from.
            close(fd);
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);  // a failed close loses nothing: the bytes are in hand
    // The first three fields are read as little-endian numbers, the last eight bytes are copied in
    // order. The printed text therefore shows the first four bytes reversed.
    guid.data1 = LittleEndian(bytes, 4);
    guid.data2 = static_cast<uint16_t>(LittleEndian(bytes + 4, 2));
    guid.data3 = static_cast<uint16_t>(LittleEndian(bytes + 6, 2));
    memcpy(guid.data4, bytes + 8, 8);
    return 0;
}

int CoCreateGuid(SGuid& guid, std::string* error) { return CoCreateGuidFrom(kRandomSource, guid, error); }

bool GuidToString(const SGuid& guid, char* buffer, size_t size) {
    // The text is always 36 characters, 8-4-4-4-12 with hyphens, plus the terminating zero.
    if (!buffer || size < 37) return false;
    snprintf(buffer, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
             static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
             guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return true;
}

bool NewGuidStringFrom(const char* source, char* buffer, size_t size, std::string* error) {
    // The same limit as in GuidToString, checked first so that no random bytes are read for a
    // buffer that cannot hold the text. error is not written in this case.
    if (size <= 36) return false;
    SGuid guid;
    if (CoCreateGuidFrom(source, guid, error) != 0) return false;
    return GuidToString(guid, buffer, size);
}

bool NewGuidString(char* buffer, size_t size, std::string* error) {
    return NewGuidStringFrom(kRandomSource, buffer, size, error);
}

}  // namespace qv
