// Every status code's text, and the fallback for codes outside the table.
#include <gtest/gtest.h>

#include "service/StatusCodes.h"

namespace qv {
namespace {

struct SCodeText {
    int code;
    const char* text;
};

TEST(StatusText, GivesTheTableTextOfEveryCode) {
    const SCodeText cases[] = {
        {-13, "Invalid data format"}, {-12, "Invalid command"}, {-11, "Internal error"},
        {-10, "Operator permission error"}, {-9, "Operator invalid command"},
        {-8, "Operator command timed out"}, {-7, "Invalid operator session"}, {-6, "Operator error"},
        {-5, "Last command failed"}, {-4, "Invalid username and/or password"}, {-3, "Connection error"},
        {0, "No Error"}, {1, "Not Connected"}, {2, "Connecting"}, {3, "Connection Successful"},
        {4, "Authenticating"}, {5, "Requesting data from device"},
        {-2, "unknown status code"}, {-1, "unknown status code"}, {-14, "unknown status code"},
        {6, "unknown status code"}, {2147483647, "unknown status code"}, {-2147483647 - 1, "unknown status code"},
    };
    for (const SCodeText& c : cases) EXPECT_STREQ(c.text, StatusText(c.code)) << "code " << c.code;
}

}  // namespace
}  // namespace qv
