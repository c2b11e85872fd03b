// The simulated web service: answers the "TessaroService/..." requests (identity, login and
// logout, lists, records, features, renames, states, events, operator infos) from the
// shared state, and hands the action names to the actions. Pure logic: the connection feeds
// it request texts; no sockets here. Runs on the simulator's single io_context thread.
#pragma once

#include <string>

#include "CQuery.h"
#include "CReply.h"
#include "CSimActions.h"
#include "CSimState.h"

namespace qv {
namespace sim {

class CSimService {
public:
    explicit CSimService(CSimState& state) : m_state(state), m_actions(state) {}

    SHttpReply Handle(const std::string& method, const std::string& target, const std::string& body);

    // "GUID,GUID" (8-4-4-4-12 hex digits each); with required, the first GUID in lower case
    // must equal it.
    static bool IsIntegrationId(const std::string& text, const std::string& required);

private:
    SHttpReply Login(const SQuery& q);
    SHttpReply Logout(const SQuery& q);
    SHttpReply Identity();
    SHttpReply List(EKind kind, const SQuery& q);
    SHttpReply Record(EKind kind, const std::string& id, const SQuery& q);
    SHttpReply Features(EKind kind, const std::string& id, const SQuery& q);
    SHttpReply Rename(EKind kind, const std::string& id, const SQuery& q, const std::string& body);
    SHttpReply States(const SQuery& q);
    SHttpReply Events(const SQuery& q);
    SHttpReply OperatorInfo(const std::string& id, const SQuery& q);

    CSimState& m_state;
    CSimActions m_actions;
};

}  // namespace sim
}  // namespace qv
