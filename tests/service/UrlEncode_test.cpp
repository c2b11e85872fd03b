// Percent-encoding of values that go into request URLs.
#include <gtest/gtest.h>

#include "service/UrlEncode.h"

namespace qv {
namespace {

// Compares encoded values with expected texts: unreserved characters and complete escapes pass
// unchanged, while a percent sign without two hex digits behind it becomes %25, as in "%zz%4".
TEST(UrlEncodeValue, EncodesEverythingOutsideTheUnreservedSet) {
    // A std::string input with its length lets the NUL case reach the encoder whole.
    struct SCase {
        std::string in;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"f1e7e68d-a1e1-4299-98b6-60ebc118812c", "f1e7e68d-a1e1-4299-98b6-60ebc118812c"},
        {"12345", "12345"},
        {"ab%2Bcd%2F%3d", "ab%2Bcd%2F%3d"},  // escapes already made stay
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"../x/y", "..%2Fx%2Fy"},
        {"?#+", "%3F%23%2B"},
        {"100%", "100%25"},
        {"%zz%4", "%25zz%254"},
        {"\xC3\xA4", "%C3%A4"},
        {std::string("a\0b", 3), "a%00b"},
        {"\r\n", "%0D%0A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, UrlEncodeValue(c.in)) << c.in;
}

// Commas separate the ids and stay as they are, even around empty ids, so ",x," keeps both.
TEST(UrlEncodeIdList, EncodesEachIdAndKeepsTheCommas) {
    struct SCase {
        const char* in;
        const char* out;
    } cases[] = {
        {"1,2,3", "1,2,3"},
        {"a b,c&d", "a%20b,c%26d"},
        {",x,", ",x,"},
        {"", ""},
        {"single/id", "single%2Fid"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, UrlEncodeIdList(c.in)) << c.in;
}

}  // namespace
}  // namespace qv
