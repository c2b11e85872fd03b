// The rows of one events or states reply waiting in a device's events lane. They are
// handed out in a plain loop; the loop stops only where a row asks for a re-read of the
// component lists that no re-read started since the row came covers yet, or where the
// handling of a row waits for a request of its own (a features record). A stop hands the
// rest out at once (Flush), going on from where the loop stopped: a row half handed out
// goes on with its next recipient. Thread: service thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/CModule.h"
#include "device/CJobScheduler.h"
#include "service/ServiceReplies.h"

namespace qv {

class CRereads;

// How far the hand-out of one row got: its recipients, the one at, and where its effects
// are. Kept by the reply the row belongs to.
struct SRowProgress {
    bool active = false;
    SReportContext context;  // the time now and the trace switch, once a row
    bool namesRead = false;
    std::shared_ptr<const ComponentList> components;  // what the recipients' positions are of
    std::vector<size_t> recipients;
    size_t at = 0;
    Effects effects;
    size_t effect = 0;
    // Once the row is done: its recipients are positions of the hand-out's current index.
    bool indexed = false;
};

// What hands the rows out.
class IRowHandler {
public:
    virtual ~IRowHandler() = default;
    // Hands one row out, or goes on with it after a wait (progress.active). covered: a
    // re-read ran for it. plain: nothing may be waited for (the device is stopping).
    // False when it must wait first (wait filled); it is then called again for the row.
    virtual bool HandRow(const DataRow& row, SRowProgress& progress, bool covered, bool plain,
                         Task<void>& wait) = 0;
    // After the last row of a reply.
    virtual void RowsDone(bool events) = 0;
};

// Says, row by row, which rows of a reply are handed out, and hears how each went.
class IRowGate {
public:
    virtual ~IRowGate() = default;
    // Before the hand-out of row index begins: false skips the row. It may fill row (a row
    // read only when it is handed out).
    virtual bool Admit(size_t index, DataRow& row) = 0;
    // Row index was handed out to its end.
    virtual void HandedOut(size_t index, const SRowProgress& progress) = 0;
};

class CReplyRows : public ILaneItem {
public:
    // rereads: per row, the re-read kinds it asks for (0: none; empty: none asks), asked of
    // merger now. events: an events reply (its end folds the components' renames into one
    // notification).
    CReplyRows(IRowHandler& handler, CRereads& merger, DataRows rows, std::vector<unsigned> rereads, bool events);

    bool Resume(Task<void>& wait) override;
    void Flush() override;

    // Called when the hand-out begins and when its last row is done.
    void SetBounds(std::function<void()> begin, std::function<void()> end) {
        m_begin = std::move(begin);
        m_end = std::move(end);
    }
    // Asked before each row, and told after it.
    void SetGate(std::unique_ptr<IRowGate> gate) { m_gate = std::move(gate); }

private:
    bool Go(bool plain, Task<void>& wait);

    IRowHandler& m_handler;
    CRereads& m_merger;
    DataRows m_rows;
    std::vector<unsigned> m_kinds;     // per row: the re-read kinds it asks for
    std::vector<uint32_t> m_tickets;   // per row: its ticket of the merger (0: none)
    std::function<void()> m_begin, m_end;
    std::unique_ptr<IRowGate> m_gate;
    size_t m_admitted = SIZE_MAX;      // the row the gate let through last
    SRowProgress m_progress;
    size_t m_next = 0;
    bool m_events;
    bool m_started = false;
    bool m_finished = false;
};

}  // namespace qv
