// Reading the web service's replies: command results and faults, data rows, event times,
// card-holder fields. Stateless; any thread that owns its arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/DataRow.h"

namespace tinyxml2 { class XMLDocument; class XMLElement; }

namespace qv {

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
// Appends the rows of a list reply; 0, or -13 when it holds no rows. Each row gets its
// position in the reply (from 1) as "fakeMilliSec".
int ParseDataRows(const tinyxml2::XMLDocument& document, DataRows& rows);
void ParseDataRow(const tinyxml2::XMLElement* row, DataRow& out);

// What a list reply (events, states, identity) held.
enum class EListReply {
    Rows,    // its rows were appended
    Fault,   // an XML document without rows: faultCode is its command result
    NotXml,  // the body (up to its first zero byte) is no XML document
};
struct SListReply {
    EListReply kind = EListReply::NotXml;
    int faultCode = 0;  // ParseCommandResult of the document, for a Fault
};
// Reads a list reply as parsing the body and then ParseDataRows and, when that finds no rows,
// ParseCommandResult would, but a reply of the service's own shape goes straight from the
// text into rows (CListReplyScanner); appends to rows, never clears them.
SListReply ReadListReply(std::string_view body, DataRows& rows);
// The row's "DT" as local wall-clock time; the current time when unreadable.
SEventTime GetEventTime(const DataRow& row);
SUserFields ParseUserFields(const DataRow& row);
// Value of a key, empty when absent.
const std::string& RowValue(const DataRow& row, std::string_view key);
// Value of a key, null when absent.
inline const std::string* FindRowValue(const DataRow& row, std::string_view key) { return row.Find(key); }

// Text of an element's first child when it is a text node; null otherwise.
const char* ElementText(const tinyxml2::XMLElement* element);

}  // namespace qv
