// The rows of one events or states reply waiting in a device's events lane. They are
// handed out in a plain loop; the loop stops only where a row asks for a re-read of the
// component lists that no re-read covers yet, or where the handling of a row waits for a
// request of its own (a features record). Thread: service thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/CJobScheduler.h"
#include "service/ServiceReplies.h"

namespace qv {

// What hands the rows out: the device.
class IRowHandler {
public:
    virtual ~IRowHandler() = default;
    // Hands one row out (or goes on with it after a wait). covered: a re-read ran for it
    // or for rows after it. plain: nothing may be waited for (the device is stopping).
    // False when it must wait first (wait filled); it is then called again for the row.
    virtual bool HandRow(const DataRow& row, bool covered, bool plain, SLaneWait& wait) = 0;
    // After the last row of a reply.
    virtual void RowsDone(bool events) = 0;
    // A trace line of the reply, written when its hand-out begins.
    virtual void Trace(const std::string& text) = 0;
};

class CReplyRows : public ILaneItem {
public:
    // rereads: per row, the re-read kinds it asks for (0: none). trace: a line written when
    // the hand-out begins (empty: none). events: an events reply (its end folds the
    // components' renames into one notification).
    CReplyRows(IRowHandler& handler, DataRows rows, std::vector<unsigned> rereads, std::string trace,
               bool events);

    bool Resume(SLaneWait& wait) override;
    unsigned TakeRereads() override;
    void Flush() override;

    // Called when the hand-out begins (before the trace line) and when its last row is done.
    void SetBounds(std::function<void()> begin, std::function<void()> end) {
        m_begin = std::move(begin);
        m_end = std::move(end);
    }

    size_t Rows() const { return m_rows.size(); }
    size_t Left() const { return m_rows.size() - m_next; }

private:
    bool Go(bool plain, SLaneWait& wait);

    IRowHandler& m_handler;
    DataRows m_rows;
    std::vector<unsigned> m_rereads;
    std::vector<bool> m_covered;
    std::string m_trace;
    bool m_events;
    std::function<void()> m_begin, m_end;
    bool m_started = false;
    bool m_finished = false;
    size_t m_next = 0;
};

}  // namespace qv
