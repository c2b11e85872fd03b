// A reply's rows in the events lane. Thread: service thread only.
#include "device/CReplyRows.h"

#include <utility>

namespace qv {

CReplyRows::CReplyRows(IRowHandler& handler, DataRows rows, std::vector<unsigned> rereads, std::string trace,
                       bool events)
    : m_handler(handler),
      m_rows(std::move(rows)),
      m_rereads(std::move(rereads)),
      m_covered(m_rows.size(), false),
      m_trace(std::move(trace)),
      m_events(events) {
    m_rereads.resize(m_rows.size(), 0);
}

bool CReplyRows::Resume(SLaneWait& wait) { return Go(false, wait); }

void CReplyRows::Flush() {
    SLaneWait unused;
    Go(true, unused);
}

bool CReplyRows::Go(bool plain, SLaneWait& wait) {
    if (m_finished) return true;
    if (!m_started) {
        m_started = true;
        if (m_begin) m_begin();
        if (!m_trace.empty()) m_handler.Trace(m_trace);
    }
    for (; m_next < m_rows.size(); ++m_next) {
        if (!plain && m_rereads[m_next] != 0 && !m_covered[m_next]) {
            // This row and every one after it that asks for a re-read are read by this one.
            m_covered[m_next] = true;
            wait.reread = m_rereads[m_next];
            return false;
        }
        if (!m_handler.HandRow(m_rows[m_next], m_covered[m_next], plain, wait)) return false;
    }
    m_finished = true;
    if (m_end) m_end();
    m_handler.RowsDone(m_events);
    return true;
}

unsigned CReplyRows::TakeRereads() {
    unsigned kinds = 0;
    for (size_t i = m_next; i < m_rows.size(); ++i) {
        if (m_rereads[i] == 0 || m_covered[i]) continue;
        kinds |= m_rereads[i];
        m_covered[i] = true;
    }
    return kinds;
}

}  // namespace qv
