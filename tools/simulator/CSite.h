// The simulated access-control site: server identity, service users with their rights,
// doors, relays, inputs with their current states, and scripted events. Parsed from a
// line-based site file (format in tools/simulator/README.md). Used on the simulator's
// single io_context thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace sim {

enum class EKind { Door, Relay, Input };

const char* KindName(EKind kind);

// Which components of one kind a user may see and act on.
struct SRights {
    bool all = true;
    std::set<std::string> ids;
    bool Allows(const std::string& id) const { return all || ids.count(id) != 0; }
};

struct SUser {
    std::string name;
    std::string password;
    std::string operatorId;
    bool readsOperatorInfos = false;  // OperatorInfos answers: record (true) or SECURITYRESTRICTED
    SRights doors;
    SRights relays;
    SRights inputs;
    bool Sees(EKind kind, const std::string& id) const;
};

struct SComponent {
    EKind kind = EKind::Door;
    std::string id;
    std::string name;
    bool offline = false;            // controller failure: rows carry CONTROLLERFAILURE 1
    // Door
    std::string contact, interlock, rex, rex2;
    std::string partition = "0";
    int unlockSeconds = 5;           // UTValue
    std::string openState = "CLOSE";
    bool locked = true;
    bool readerDisabled = false;
    bool armed = false;
    // Relay
    int activateSeconds = 5;         // ATValue
    bool active = false;
    // Input
    int superviseSeconds = 30;       // STValue
    bool alarmed = false;
    bool supervised = true;
    // The status number of its last state change (0: unchanged since the site was loaded).
    long long changedAt = 0;

    std::string InputStateText() const;
};

using SRowKeys = std::vector<std::pair<std::string, std::string>>;

// The value of key in a row, "" when absent.
std::string RowValue(const SRowKeys& row, const std::string& key);
// Replaces the value of key, or appends the key at the end.
void SetRowValue(SRowKeys& row, const std::string& key, const std::string& value);

struct SScriptedEvent {
    int line = 0;
    long long afterMs = 0;   // first time after start
    long long everyMs = 0;   // 0 = once
    SRowKeys keys;
};

class CSite {
public:
    // Parses a site text; on failure error names the line ("line N: ...").
    static bool Parse(const std::string& text, CSite& out, std::string& error);
    static bool LoadFile(const std::string& path, CSite& out, std::string& error);
    // Adds one record line (any record kind) to this site; error names the line number.
    bool ParseLine(const std::string& line, int number, std::string& error);

    SComponent* Find(EKind kind, const std::string& id);
    // Every component with this id, whatever its kind.
    std::vector<SComponent*> FindAny(const std::string& id);
    const SUser* FindUser(const std::string& name) const;  // case-insensitive
    bool Remove(const std::string& id, const std::string& kind);  // kind "" = any

    std::string connectionName = "Simulated site";
    std::string version = "1.0.0";
    std::string integration;  // required integration GUID, empty = any well-formed one
    // States replies: every listed component (true), or only those changed since the
    // request's status id (false, the default).
    bool allStates = false;
    std::vector<SUser> users;
    std::vector<SComponent> components;
    std::vector<SScriptedEvent> events;
};

// Splits "kind key=value key="quoted value"" into tokens; false on an unterminated quote.
bool SplitSiteLine(const std::string& line, std::vector<std::string>& tokens, std::string& error);

}  // namespace sim
}  // namespace qv
