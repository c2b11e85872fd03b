// Credential encryption checked by decrypting with the openssl command line, the key
// derivation edge cases, query escaping, and GUIDs from a random source that may fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "service/Credentials.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace {

// Two digits per byte, high half first: 0xAB gives "ab". The loop variable is unsigned because a
// plain char above 127 may be negative, and c >> 4 would then index before the table.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The key the service derives: byte i + (i + 1) for the first (length mod 256) bytes when
// that count is below 128, then 16 bytes (AES-128) up to 16 bytes of source, else 24.
std::string ServiceKey(const std::string& source) {
    std::string key(source);
    // The count wraps at 256: 257 bytes give 1, so only the first byte is raised, and 256 bytes
    // give 0, so none is.
    size_t count = source.size() % 256;
    if (count < 128)
        for (size_t i = 0; i < count; ++i) key[i] = static_cast<char>((static_cast<unsigned char>(key[i]) + i + 1) & 0xFF);
    // Pads short sources with zero bytes and cuts long ones: "a" becomes 'b' and 15 zeros, 17
    // bytes get 7 zeros, and 30 bytes lose their last 6.
    key.resize(source.size() <= 16 ? 16 : 24, '\0');
    return key;
}

// Decrypts base64 text with the openssl command line; false when openssl refuses it.
bool OpensslDecrypt(const std::string& base64, const std::string& key, std::string& plain) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char inputPath[] = "/tmp/zd_cipher_XXXXXX";
    int fd = mkstemp(inputPath);
    if (fd < 0) return false;
    bool wrote = write(fd, base64.data(), base64.size()) == static_cast<ssize_t>(base64.size());
    close(fd);
    // The key length picks the cipher, and the first 16 bytes of the key serve as the
    // initialisation vector. Key and vector are passed in hex, so they need no shell quoting; -A
    // makes openssl read the base64 as a single line.
    std::string command = std::string("openssl enc -d ") + (key.size() == 16 ? "-aes-128-cbc" : "-aes-192-cbc") +
                          " -K " + Hex(key) + " -iv " + Hex(key.substr(0, 16)) + " -base64 -A -in " + inputPath +
                          " 2>/dev/null";
    plain.clear();
    // openssl runs only if the whole text reached the file, since a partial one could fail for a
    // reason unrelated to the cipher.
    FILE* pipe = wrote ? popen(command.c_str(), "r") : nullptr;
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) plain.append(buffer, n);
    }
    // The exit code decides, not the output, because an empty plain text is a valid result. If no
    // pipe was opened, -1 makes the function return false.
    int status = pipe ? pclose(pipe) : -1;
    unlink(inputPath);
    return status == 0;
}

TEST(EncryptString, OpensslDecryptsWhatItProduces) {
    // The lengths sit on the edges of the key derivation: 16 and 17 switch from AES-128 to
    // AES-192, 128 and 200 leave the bytes unraised, and 300 wraps to a count of 44.
    const std::string passwords[] = {
        "", "p", "exactly16bytes!!", "seventeen bytes!!", "a thirty byte long password 30",
        std::string(128, 'k'), std::string(200, 'q'), std::string(300, 'z'),
        "p\xC3\xA4ssw\xC3\xB6rd", std::string("\xFF\x80\x01", 3),
    };
    // Covers no text, exactly one block, several blocks, bytes above 127, and a zero byte that
    // must not end the text early.
    const std::string plains[] = {
        "", "admin", "exactly 16 bytes", "a user name longer than one block, several blocks in all",
        "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC", std::string("nul\0inside", 10),
        "f1e7e68d-a1e1-4299-98b6-60ebc118812c,0a1b2c3d-0000-1111-2222-333344445555",
    };
    for (const std::string& password : passwords) {
        for (const std::string& plain : plains) {
            // Starts with old content to prove that the result replaces it and is not appended.
            std::string out = "stale";
            ASSERT_TRUE(EncryptString(plain, password, out));
            // Padding adds at least one byte, so 5 bytes give 16 but 16 bytes give 32. Base64 then
            // writes 4 characters for each 3 bytes begun: 16 bytes become 24 characters and 32
            // become 44.
            size_t cipherBytes = 16 * (plain.size() / 16 + 1);
            EXPECT_EQ(4 * ((cipherBytes + 2) / 3), out.size());
            EXPECT_EQ(std::string::npos, out.find_first_of("\r\n"));
            std::string decrypted;
            // The key comes from this test's own ServiceKey and not from DeriveKey, so an error in
            // the derivation cannot cancel itself out.
            ASSERT_TRUE(OpensslDecrypt(out, ServiceKey(password), decrypted))
                << "password of " << password.size() << " bytes, plain '" << plain << "'";
            EXPECT_EQ(plain, decrypted) << "password of " << password.size() << " bytes";
        }
    }
}

// The vector is taken from the key and nothing random enters, so equal input gives equal output.
// The third password differs only in the case of one letter.
TEST(EncryptString, IsDeterministicForTheSameTextAndPassword) {
    std::string first, second, other;
    ASSERT_TRUE(EncryptString("admin", "secret", first));
    ASSERT_TRUE(EncryptString("admin", "secret", second));
    ASSERT_TRUE(EncryptString("admin", "secreT", other));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    std::string block;
    ASSERT_TRUE(EncryptString("0123456789abcdef", "secret", block));
    EXPECT_EQ(44u, block.size());  // 16 bytes pad to 32 bytes of ciphertext
}

TEST(DeriveKey, FollowsTheServiceDerivation) {
    struct SCase {
        const char* name;
        std::string source;
        std::string key;
    } cases[] = {
        {"empty", "", std::string(16, '\0')},
        {"one byte", "a", std::string("b") + std::string(15, '\0')},
        {"sixteen bytes", std::string(16, '\x10'),
         "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20"},
        {"seventeen bytes", std::string(17, '\0'),
         std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11") + std::string(7, '\0')},
        {"thirty bytes cut to 24", std::string(30, 'A'), [] {
             std::string k;
             // Position i is raised by i + 1, so the 30 letters 'A' turn into 'B', 'C' and so on,
             // and the key stops after 24 of them.
             for (int i = 0; i < 24; ++i) k += static_cast<char>('A' + i + 1);
             return k;
         }()},
        {"wraps to zero", [] {
             std::string s;
             // Byte i holds 255 - i, and adding i + 1 gives 256, which is 0 in a byte. The sum
             // must wrap within its own byte; the last 4 of the 24 zeros are padding.
             for (int i = 0; i < 20; ++i) s += static_cast<char>(255 - i);
             return s;
         }(), std::string(24, '\0')},
        {"128 bytes: none increased", std::string(128, 'x'), std::string(24, 'x')},
        {"255 bytes: none increased", std::string(255, 'x'), std::string(24, 'x')},
        {"256 bytes: none increased", std::string(256, 'x'), std::string(24, 'x')},
        {"257 bytes: first increased", std::string(257, 'x'), std::string("y") + std::string(23, 'x')},
    };
    // Compared as hex so that a mismatch prints readable text instead of control bytes.
    for (const auto& c : cases) EXPECT_EQ(Hex(c.key), Hex(DeriveKey(c.source))) << c.name;
}

// A '%' passes through unchanged, as "100%" shows. That suits base64 text, which has no '%', but
// makes this unfit as a general query escape.
TEST(EscapeForQuery, ReplacesOnlyTheBase64Specials) {
    struct SCase {
        const char* in;
        const char* out;
    } cases[] = {
        {"+/=", "%2B%2F%3D"},
        {"ab+cd/ef==", "ab%2Bcd%2Fef%3D%3D"},
        {"100%", "100%"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EscapeForQuery(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST(GuidToString, WritesTheFieldsInLowerCaseHex) {
    SGuid guid;
    guid.data1 = 0x0A1B2C3D;
    guid.data2 = 0x4E5F;
    guid.data3 = 0x0607;
    const uint8_t tail[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    std::copy(tail, tail + 8, guid.data4);
    // The text takes 36 characters and its terminator one more, so 36 bytes are one too few; the
    // call must refuse and leave all of the buffer as it was.
    char small[36];
    std::fill(small, small + sizeof small, 'x');
    EXPECT_FALSE(GuidToString(guid, small, sizeof small));
    // The length is given explicitly because the untouched buffer has no terminator.
    EXPECT_EQ(std::string(36, 'x'), std::string(small, sizeof small));
    char exact[37];
    ASSERT_TRUE(GuidToString(guid, exact, sizeof exact));
    // Leading zeros are kept, as in 0a1b2c3d and 0607, and the first two bytes of data4 form the
    // fourth group.
    EXPECT_EQ("0a1b2c3d-4e5f-0607-89ab-cdef01234567", std::string(exact));
}

// A random source made of fixed bytes, so the field order can be checked.
class RandomSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_workDir.Make("zd_random"));
        m_dir = m_workDir.Path();
    }
    void TearDown() override { m_workDir.Leave(); }
    // Every call writes the same file, so a later call replaces the bytes of an earlier one. The
    // stream is a temporary that closes at the end of its statement, so the bytes are in the file
    // before the path is returned.
    std::string Source(const std::string& bytes) {
        std::ofstream(m_dir + "/source", std::ios::binary) << bytes;
        return m_dir + "/source";
    }
    test::TempWorkDir m_workDir;
    std::string m_dir;
};

TEST_F(RandomSourceTest, FillsTheFieldsLittleEndianInOrder) {
    std::string bytes;
    for (int i = 1; i <= 16; ++i) bytes += static_cast<char>(i);
    SGuid guid;
    std::string error;
    ASSERT_EQ(0, CoCreateGuidFrom(Source(bytes).c_str(), guid, &error));
    // The bytes 01 02 03 04 give 0x04030201, the first one being the lowest. The bytes of data4
    // are taken one by one, so its ends are 9 and 16.
    EXPECT_EQ(0x04030201u, guid.data1);
    EXPECT_EQ(0x0605u, guid.data2);
    EXPECT_EQ(0x0807u, guid.data3);
    EXPECT_EQ(9, guid.data4[0]);
    EXPECT_EQ(16, guid.data4[7]);
}

TEST_F(RandomSourceTest, ReportsAnUnusableSourceInsteadOfEndingTheProcess) {
    struct SCase {
        const char* name;
        std::string path;
        const char* cause;
    } cases[] = {
        {"missing", m_dir + "/none", "CoCreateGuid(): open: "},
        {"short", Source("only 15 bytes!!"), "EOF, got 15 of 16 bytes requested"},
        {"directory", m_dir, "CoCreateGuid(): read: "},
    };
    for (const auto& c : cases) {
        SGuid guid;
        std::string error;
        EXPECT_NE(0, CoCreateGuidFrom(c.path.c_str(), guid, &error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.cause)) << c.name << ": " << error;
        // The message must also name the source, so that the log tells which path could not be
        // used.
        EXPECT_NE(std::string::npos, error.find(c.path)) << c.name;
        char buffer[37] = "untouched";
        // 37 bytes are enough for the text, so this failure can only come from the source.
        EXPECT_FALSE(NewGuidStringFrom(c.path.c_str(), buffer, sizeof buffer, &error)) << c.name;
    }
}

TEST(NewGuidString, GivesFreshGuidTextsFromTheSystemSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        char buffer[37];
        ASSERT_TRUE(NewGuidString(buffer, sizeof buffer));
        std::string text(buffer);
        ASSERT_EQ(36u, text.size());
        EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789abcdef-"));
        // The dashes follow groups of 8, 4, 4 and 4 digits: positions 8, 13, 18 and 23.
        for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ('-', text[dash]);
        seen.insert(text);
    }
    // A set drops duplicates, so 20 entries mean that all 20 texts differ.
    EXPECT_EQ(20u, seen.size());
    char small[36] = "untouched";
    EXPECT_FALSE(NewGuidString(small, sizeof small));
    EXPECT_STREQ("untouched", small);
}

}  // namespace
}  // namespace qv
