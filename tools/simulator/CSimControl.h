// The simulator's control interface ("/_sim/..." on the HTTP listener): tests inject event
// rows, change the site, end sessions, set and list faults, read the component states and
// the request log, and stop the simulator. Replies are text/plain "ok" or "error: ...".
// Runs on the simulator's single io_context thread.
#pragma once

#include <string>

#include "CReply.h"
#include "CSimState.h"

namespace qv {
namespace sim {

class CSimControl {
public:
    explicit CSimControl(CSimState& state) : m_state(state) {}

    // target starts with "/_sim/"; the command's parameters are in its query. Any method
    // works and a body is ignored.
    SHttpReply Handle(const std::string& target);

private:
    CSimState& m_state;
};

}  // namespace sim
}  // namespace qv
