// Reading the web service's replies: command results, data rows, event times and
// card-holder fields. Stateless free functions; any thread that owns its arguments.
// Nothing here throws: every unreadable input maps to a status code or a fallback value.
#include "service/ServiceReplies.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml2.h>

#include "service/CListReplyScanner.h"
#include "service/StatusCodes.h"
#include "service/TextCase.h"

namespace qv {

namespace {

// Turns reply text into status codes, rows and fields. A list reply enters at ReadListReply, which
// lets CListReplyScanner try first and builds a tinyxml2 document only for a body the scanner
// finds unusual; ParseDataRows and ParseCommandResult then read that one document. GetEventTime
// and ParseUserFields work later on a finished row through RowValue. They are tied to the parsing
// by the "fakeMilliSec" entry, which ParseDataRows writes and GetEventTime returns as
// milliseconds.
const char* const kArrayName = "ArrayOfVorederAvedDataRow";
const char* const kRowName = "VorederAvedDataRow";

// Names are matched as substrings, so a name that is the start of another also matches the longer
// one: VOREDERAVED_INVALID_LOGIN is found in VOREDERAVED_INVALID_LOGINNAME. That is harmless while
// both carry one code; with different codes the longer name has to come first.
struct SFaultName {
    const char* name;
    int code;
};

// Searched in this order; the first name found in the fault message wins.
const SFaultName kFaults[] = {
    {"VOREDERAVED_NOT_LOGIN", kInvalidOperatorSession},
    {"VOREDERAVED_UNKNOWN_WEB_SDK_ID", kInvalidOperatorSession},
    {"VOREDERAVED_COMMAND_INVALID", kOperatorInvalidCommand},
    {"VOREDERAVED_COMMANDINVALIDKEYWORD", kOperatorInvalidCommand},
    {"VOREDERAVED_CHANGECOMMAND_ERROR", kOperatorInvalidCommand},
    {"VOREDERAVED_COMMANDTIMEOUT", kOperatorCommandTimedOut},
    {"VOREDERAVED_SECURITYRESTRICTED", kOperatorPermissionError},
    {"VOREDERAVED_INVALID_LOGIN", kInvalidCredentials},
    {"VOREDERAVED_INVALID_LOGINNAME", kInvalidCredentials},
    {"VOREDERAVED_INVALID_PASSWORD", kInvalidCredentials},
    {"VOREDERAVED_NO_SERVER_CONNECTION", kConnectionError},
};

// Accepts a null element, so lookups can be chained and tested once at the end.
const char* ChildText(const tinyxml2::XMLElement* element, const char* name) {
    return element ? ElementText(element->FirstChildElement(name)) : nullptr;
}

// A fixed set instead of isspace, whose answer depends on the locale and which is undefined for
// negative char values.
bool IsClassicSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsClassicSpace(text[begin])) ++begin;
    while (end > begin && IsClassicSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// DT as "YYYYMMDDThhmmss[.ffffff]" once separators are gone; false when unreadable.
bool ReadLocalTime(std::string text, int32_t& seconds) {
    // "2024-03-05T14:30:00" becomes "20240305T143000", the undelimited form both boost parsers
    // take.
    std::string cleaned;
    for (char c : text)
        if (c != '-' && c != ':') cleaned += c;
    // Two adjacent blanks count as the date/time separator; with a single blank there is no 'T'
    // and the text is unreadable.
    size_t spaces = cleaned.find("  ");
    if (spaces != std::string::npos) cleaned.replace(spaces, 2, "T");
    size_t t = cleaned.find('T');
    if (t == std::string::npos) return false;
    // The boost parsers throw on malformed digits and impossible dates; the catch below turns that
    // into false.
    try {
        boost::gregorian::date day = boost::gregorian::from_undelimited_string(cleaned.substr(0, t));
        boost::posix_time::time_duration tod =
            boost::date_time::parse_undelimited_time_duration<boost::posix_time::time_duration>(
                cleaned.substr(t + 1));
        boost::posix_time::ptime when(day, tod);
        if (when.is_special()) return false;
        static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
        // The wall-clock fields are counted as if they were UTC, only so that gmtime_r can split
        // them into a tm; mktime then reads the same fields as local time. In a zone one hour
        // ahead of UTC, 1970-01-02T00:00:00 counts 86400 here and ends as 82800.
        long long count = (when - kEpoch).total_seconds();
        time_t asUtc = static_cast<time_t>(count);
        if (static_cast<long long>(asUtc) != count) return false;  // beyond this time_t
        struct tm fields;
        if (!gmtime_r(&asUtc, &fields)) return false;
        // -1 lets mktime decide whether daylight saving time applies on that date.
        fields.tm_isdst = -1;
        time_t local = mktime(&fields);
        if (local == static_cast<time_t>(-1)) return false;
        // Seconds past the 32-bit range (January 2038) are refused rather than wrapped.
        if (static_cast<long long>(local) != static_cast<int32_t>(local)) return false;
        seconds = static_cast<int32_t>(local);
        return true;
    } catch (...) {
        return false;
    }
}

// Leading blanks allowed, reading stops at the first non-digit; 0 when there is no number.
int ReadPosition(const std::string& text) {
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

}  // namespace

// The filter is applied before the search, so an excluded name cannot hide a later one. A message
// holding both VOREDERAVED_NOT_LOGIN and VOREDERAVED_COMMANDTIMEOUT gives -7 unfiltered, but -8
// when among holds only -8.
int FaultCode(const std::string& message, std::initializer_list<int> among) {
    for (const SFaultName& fault : kFaults) {
        if (among.size() != 0 && std::find(among.begin(), among.end(), fault.code) == among.end()) continue;
        if (message.find(fault.name) != std::string::npos) return fault.code;
    }
    return kLastCommandFailed;
}

// The returned pointer belongs to the document and dies with it.
const char* ElementText(const tinyxml2::XMLElement* element) {
    if (!element) return nullptr;
    const tinyxml2::XMLNode* first = element->FirstChild();
    if (!first || !first->ToText()) return nullptr;
    return first->Value();
}

// The shared empty string keeps the returned reference valid when the key is absent; a found value
// is valid only while the row is unchanged.
const std::string& RowValue(const DataRow& row, std::string_view key) {
    static const std::string kEmpty;
    const std::string* found = row.Find(key);
    return found ? *found : kEmpty;
}

int ParseCommandResult(const std::string& body) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.Parse(body.c_str());
    return ParseCommandResult(document);
}

int ParseCommandResult(const tinyxml2::XMLDocument& document) {
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (document.Error() || !root) return kInvalidDataFormat;
    // Root names and "ok" are compared without regard to case, but the child name "Message" must
    // match exactly.
    std::string name = LowerAscii(root->Name());
    if (name == "servicecommandresult") {
        const char* text = ElementText(root);
        if (!text) return kLastCommandFailed;
        return LowerAscii(text) == "ok" ? kNoError : kLastCommandFailed;
    }
    if (name == "standardfault") {
        const char* message = ChildText(root, "Message");
        return message ? FaultCode(message) : kLastCommandFailed;
    }
    return kInvalidDataFormat;
}

// An item lacking its key or value text is skipped, so an empty Value element leaves the key
// absent. A repeated key keeps its last value.
void ParseDataRow(const tinyxml2::XMLElement* row, DataRow& out) {
    if (!row) return;
    for (const tinyxml2::XMLElement* item = row->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item")) {
        const tinyxml2::XMLElement* key = item->FirstChildElement("key");
        const char* keyText = ChildText(key, "string");
        const tinyxml2::XMLElement* value = item->FirstChildElement("value");
        const tinyxml2::XMLElement* data = value ? value->FirstChildElement("VorederAvedDataValue") : nullptr;
        const char* valueText = ChildText(data, "Value");
        if (keyText && valueText) out[keyText] = valueText;
    }
}

int ParseDataRows(const tinyxml2::XMLDocument& document, DataRows& rows) {
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (document.Error() || !root) return kInvalidDataFormat;
    std::string name = root->Name();
    const tinyxml2::XMLElement* row = nullptr;
    // The array name contains the row name, so it must be tested first; otherwise an array root
    // would be read as a single row.
    bool array = name.find(kArrayName) != std::string::npos;
    if (array)
        row = root->FirstChildElement(kRowName);
    else if (name.find(kRowName) != std::string::npos)
        row = root;
    if (!row) return kInvalidDataFormat;
    int position = 0;
    for (; row; row = array ? row->NextSiblingElement(kRowName) : nullptr) {
        rows.emplace_back();
        ParseDataRow(row, rows.back());
        // Set after the items are read, so it replaces any value the reply sent under this key.
        // Counting restarts at 1 on each call, even when rows already holds earlier rows.
        rows.back()["fakeMilliSec"] = std::to_string(++position);
    }
    return kNoError;
}

SListReply ReadListReply(std::string_view body, DataRows& rows) {
    // The document reader stops at the first zero byte too.
    body = body.substr(0, body.find('\0'));
    SListReply out;
    switch (CListReplyScanner::Scan(body, rows)) {
    case CListReplyScanner::kRows:
        out.kind = EListReply::Rows;
        return out;
    case CListReplyScanner::kNoRows:
        out.kind = EListReply::Fault;
        out.faultCode = kInvalidDataFormat;
        return out;
    case CListReplyScanner::kUnusual:
        break;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // The length is passed because a string_view need not end in a zero byte. On failure out still
    // has its initial kind, NotXml.
    if (document.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) return out;
    if (ParseDataRows(document, rows) == kNoError) {
        out.kind = EListReply::Rows;
    } else {
        out.kind = EListReply::Fault;
        // May be 0, for a plain "ok" command result, so kind and not faultCode tells whether rows
        // came.
        out.faultCode = ParseCommandResult(document);
    }
    return out;
}

SEventTime GetEventTime(const DataRow& row) {
    SEventTime out;
    if (!ReadLocalTime(RowValue(row, "DT"), out.seconds)) out.seconds = static_cast<int32_t>(time(nullptr));
    out.milliseconds = ReadPosition(RowValue(row, "fakeMilliSec"));
    return out;
}

SUserFields ParseUserFields(const DataRow& row) {
    SUserFields out;
    const std::string& p2 = RowValue(row, "P2TXT");
    const std::string& p1 = RowValue(row, "P1TXT");
    size_t comma = p2.find(',');
    // "12,Smith,x" gives userid "12" and user "Smith"; ",Smith" takes userid from P1TXT.
    out.userid = p2.substr(0, comma);
    if (out.userid.empty()) out.userid = p1;
    if (comma != std::string::npos) {
        size_t next = p2.find(',', comma + 1);
        out.user = p2.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    } else {
        // Without a comma P2TXT is the name alone, or P1TXT when P2TXT is empty. It must be copied
        // to user before userid is overwritten.
        out.user = out.userid;
        out.userid = p1;
    }
    out.userid = Trim(out.userid);
    out.user = Trim(out.user);
    return out;
}

}  // namespace qv
