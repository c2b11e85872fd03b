// The actions a device accepted. Thread: service thread only.
#include "device/CActionLedger.h"

#include <cstdio>

#include "components/CModule.h"
#include "components/ModelNames.h"
#include "device/IDeviceContext.h"
#include "host/HostLink.h"
#include "operators/COperatorManager.h"
#include "service/StatusCodes.h"

namespace qv {

namespace {

std::string ActionText(int action) {
    std::string name = ActionName(action);
    if (!name.empty()) return name;
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(action));
    return code;
}

}  // namespace

CActionLedger::CActionLedger(IDeviceContext& device, COperatorManager& operators, SActionTiming timing)
    : m_device(device), m_operators(operators), m_timing(std::move(timing)) {}

SActionTiming::Clock::time_point CActionLedger::Now() const {
    return m_timing.now ? m_timing.now() : SActionTiming::Clock::now();
}

uint32_t CActionLedger::Accept(const std::string& operatorId, int hostId, const CModule* component, int action) {
    SEntry entry;
    entry.ticket = m_nextTicket++;
    if (m_nextTicket == 0) m_nextTicket = 1;
    entry.deadline = Now() + m_timing.limit;
    entry.operatorId = operatorId;
    entry.componentId = hostId;
    entry.what = ActionText(action) + " on " +
                 (component ? TypeName(component->Type()) + " " + std::to_string(hostId) + " (" + component->DeviceId() + ")"
                            : "component " + std::to_string(hostId));
    m_entries.push_back(std::move(entry));
    return m_entries.back().ticket;
}

bool CActionLedger::Take(uint32_t ticket) {
    Expire();
    for (SEntry& entry : m_entries)
        if (entry.ticket == ticket) {
            entry.sending = true;
            return true;
        }
    return false;
}

bool CActionLedger::Waiting(uint32_t ticket) const {
    for (const SEntry& entry : m_entries)
        if (entry.ticket == ticket) return !entry.sending;
    return false;
}

void CActionLedger::Done(uint32_t ticket) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->ticket == ticket) {
            m_entries.erase(it);
            return;
        }
}

void CActionLedger::Expire() {
    if (m_entries.empty()) return;
    const SActionTiming::Clock::time_point now = Now();
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(m_timing.limit).count();
    for (auto it = m_entries.begin(); it != m_entries.end() && it->deadline <= now;) {
        if (it->sending) {
            ++it;
            continue;
        }
        const SEntry entry = *it;
        it = m_entries.erase(it);
        Log(50, "Action %s of device %s not sent: the device could not send it within %lld s of its document",
            entry.what.c_str(), m_device.Label().c_str(), seconds);
        m_operators.ReportActionGivenUp(entry.operatorId, entry.componentId, kOperatorCommandTimedOut);
    }
}

void CActionLedger::GiveUpAll() {
    std::deque<SEntry> entries;
    entries.swap(m_entries);
    for (const SEntry& entry : entries) {
        if (entry.sending)
            Log(50, "error performing access control action: %s - the request was given up: device %s stopped",
                StatusText(kConnectionError), m_device.Label().c_str());
        else
            Log(50, "Action %s of device %s not sent: the device stopped before it could be sent", entry.what.c_str(),
                m_device.Label().c_str());
        m_operators.ReportActionGivenUp(entry.operatorId, entry.componentId, kConnectionError);
    }
}

void CActionLedger::GiveUpSending() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->sending) {
            ++it;
            continue;
        }
        const SEntry entry = *it;
        it = m_entries.erase(it);
        Log(50,
            "error performing access control action: %s - the request was given up: the connection to device %s "
            "was lost",
            StatusText(kConnectionError), m_device.Label().c_str());
        m_operators.ReportActionGivenUp(entry.operatorId, entry.componentId, kConnectionError);
    }
}

}  // namespace qv
