// A reply's rows in the events lane. Thread: service thread only.
#include "device/CReplyRows.h"

#include <utility>

#include "device/CRereads.h"

namespace qv {

CReplyRows::CReplyRows(IRowHandler& handler, CRereads& merger, DataRows rows, std::vector<unsigned> rereads,
                       bool events)
    : m_handler(handler),
      m_merger(merger),
      m_rows(std::move(rows)),
      m_kinds(std::move(rereads)),
      m_events(events) {
    m_kinds.resize(m_rows.size(), 0);
    m_tickets.assign(m_rows.size(), 0);
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_kinds[i] != 0) m_tickets[i] = m_merger.Ask(m_kinds[i]);
}

bool CReplyRows::Resume(Task<void>& wait) { return Go(false, wait); }

void CReplyRows::Flush() {
    Task<void> unused;
    Go(true, unused);
}

bool CReplyRows::Go(bool plain, Task<void>& wait) {
    if (m_finished) return true;
    if (!m_started) {
        m_started = true;
        if (m_begin) m_begin();
    }
    for (; m_next < m_rows.size(); ++m_next) {
        if (m_gate && !m_progress.active && m_admitted != m_next) {
            if (!m_gate->Admit(m_next, m_rows[m_next])) continue;
            m_admitted = m_next;
        }
        const uint32_t ticket = m_tickets[m_next];
        if (ticket != 0 && !plain && !m_progress.active) {
            // The re-read this row asks for goes first, unless one started since it came.
            wait = m_merger.Turn(ticket, m_kinds[m_next]);
            if (wait) return false;
        }
        if (!m_handler.HandRow(m_rows[m_next], m_progress, m_merger.Covers(ticket), plain, wait)) return false;
        if (m_gate) m_gate->HandedOut(m_next, m_progress);
    }
    m_finished = true;
    if (m_end) m_end();
    m_handler.RowsDone(m_events);
    return true;
}

}  // namespace qv
