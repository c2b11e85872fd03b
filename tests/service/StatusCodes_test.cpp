// Every status code's text, and the fallback for codes outside the table.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "service/StatusCodes.h"

namespace qv {
namespace {

// The texts stated apart from the plug-in's table: the codes from -13 up to 5 in order, one
// text parted at "|"; an empty part is a code without a text of its own (-2, -1).
const char* const kTexts =
    "Invalid data format|Invalid command|Internal error|Operator permission error|Operator invalid command|"
    "Operator command timed out|Invalid operator session|Operator error|Last command failed|"
    "Invalid username and/or password|Connection error|||No Error|Not Connected|Connecting|"
    "Connection Successful|Authenticating|Requesting data from device";
const int kFirstCode = -13;
const char* const kUnknown = "unknown status code";

TEST(StatusText, GivesTheTextOfEveryCodeInOrder) {
    std::string texts = kTexts;
    int code = kFirstCode;
    size_t start = 0;
    for (;; ++code) {
        size_t bar = texts.find('|', start);
        std::string text = texts.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        EXPECT_STREQ(text.empty() ? kUnknown : text.c_str(), StatusText(code)) << "code " << code;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    EXPECT_EQ(5, code) << "the texts end at code 5";
    for (int outside : {kFirstCode - 1, code + 1, -20, 10, INT_MAX, INT_MIN})
        EXPECT_STREQ(kUnknown, StatusText(outside)) << "code " << outside;
}

}  // namespace
}  // namespace qv
