// Reading the web service's replies: command results and faults, data rows, event times,
// card-holder fields. Stateless; any thread that owns its arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>
#include <map>
#include <string>
#include <string_view>

namespace tinyxml2 { class XMLDocument; class XMLElement; }

namespace qv {

// One row of a list reply: key text -> value text. "fakeMilliSec" = position in the reply.
typedef std::map<std::string, std::string> DataRow;
typedef std::vector<DataRow> DataRows;

struct SEventTime {
    int32_t seconds = 0;
    int milliseconds = 0;
};

struct SUserFields {
    std::string user;
    std::string userid;
};

// The status code of the first name of the service's fault table found in message, taking
// only the entries whose codes are among the given ones (all when none are given); -5 when
// no name is found.
int FaultCode(const std::string& message, std::initializer_list<int> among = {});
// Status code of any command reply: 0 ok, a fault's code, -5 unknown answer, -13 unreadable.
int ParseCommandResult(const std::string& body);
// The same for a reply already parsed (a parse error reads -13).
int ParseCommandResult(const tinyxml2::XMLDocument& document);
// What a reply of data rows turned out to be.
enum class EReplyVerdict { kRows, kFault, kNotXml };
// Reads a reply of data rows: kRows with its rows appended (none for an empty array); kFault
// with the command result of any other reply (ParseCommandResult); kNotXml for a body that
// does not parse.
EReplyVerdict ReadDataRows(const std::string& body, DataRows& rows, int& faultCode);
// Appends the rows of a list reply; 0, or -13 when it holds no rows.
int ParseDataRows(const tinyxml2::XMLDocument& document, DataRows& rows);
void ParseDataRow(const tinyxml2::XMLElement* row, DataRow& out);
// The row's "DT" as local wall-clock time; the current time when unreadable.
SEventTime GetEventTime(const DataRow& row);
SUserFields ParseUserFields(const DataRow& row);
// Value of a key, empty when absent.
const std::string& RowValue(const DataRow& row, const std::string& key);
// Value of a key, null when absent.
const std::string* FindRowValue(const DataRow& row, std::string_view key);

// Text of an element's first child when it is a text node; null otherwise.
const char* ElementText(const tinyxml2::XMLElement* element);

}  // namespace qv
