// The host's actions a device has accepted, each until its one outcome: sent (its answer
// then says how it went), or given up with a line naming the component and the action and
// the operator's action-result document. An action is given up when it could not be sent
// within the limit of its document (10 s: a session loss, a long re-login, a queue behind
// slow actions), when the device stops for good before it is sent, or when its request was
// under way and had to be abandoned. The limit counts until the request goes out, not until
// it is answered. Thread: service thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace qv {

class CModule;
class COperatorManager;
class IDeviceContext;

// The device's clock for the limits of actions (tests move it).
struct SActionTiming {
    typedef std::chrono::steady_clock Clock;
    std::chrono::milliseconds limit{10000};
    std::function<Clock::time_point()> now;  // empty: the steady clock
};

class CActionLedger {
public:
    CActionLedger(IDeviceContext& device, COperatorManager& operators, SActionTiming timing = SActionTiming());

    // An action of a document judged now, on the component with that host number (null when
    // the device has none yet: it is looked up again when the action is sent): its ticket
    // (never 0).
    uint32_t Accept(const std::string& operatorId, int hostId, const CModule* component, int action);
    // The action is about to be sent: false when it has been given up (or its time is up:
    // it is given up now).
    bool Take(uint32_t ticket);
    // Whether the action is still waiting to be sent (not given up, not taken).
    bool Waiting(uint32_t ticket) const;
    // Its request was answered, or failed with a line of its own.
    void Done(uint32_t ticket);
    // Gives up every waiting action whose time is up.
    void Expire();
    // The device stops for good: every action not yet answered is given up.
    void GiveUpAll();
    // The device stops to connect again: the actions under way are given up; the waiting
    // ones wait for the new connection, within their limits.
    void GiveUpSending();
    size_t Size() const { return m_entries.size(); }

private:
    struct SEntry {
        uint32_t ticket = 0;
        SActionTiming::Clock::time_point deadline;
        std::string operatorId;
        int componentId = 0;
        std::string what;  // "Unlock on Door 12 (D1)"
        bool sending = false;
    };
    SActionTiming::Clock::time_point Now() const;

    IDeviceContext& m_device;  // its label names the device in the lines
    COperatorManager& m_operators;
    SActionTiming m_timing;
    std::deque<SEntry> m_entries;  // in the order they were accepted, which is deadline order
    uint32_t m_nextTicket = 1;
};

}  // namespace qv
