// The actions of the simulated service: the PUT commands on one door, relay or input
// ("LockDoor", "TemporarilyActivateRelay", ...), their checks and faults, and the event
// rows they emit at once and later (relock, deactivation, supervision again). Runs on the
// simulator's single io_context thread.
#pragma once

#include <string>

#include "CQuery.h"
#include "CReply.h"
#include "CSimState.h"

namespace qv {
namespace sim {

class CSimActions {
public:
    explicit CSimActions(CSimState& state) : m_state(state) {}

    // The reply to the action name; status 404 (and no body) when name is no action.
    SHttpReply Run(const std::string& name, const std::string& method, const SQuery& q);

private:
    CSimState& m_state;
};

}  // namespace sim
}  // namespace qv
