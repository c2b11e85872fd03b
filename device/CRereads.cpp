// Merged re-reads of the component lists. Thread: service thread only.
#include "device/CRereads.h"

namespace qv {

uint32_t CRereads::Ask(unsigned kinds) {
    m_pending |= kinds;
    return m_started + 1;  // the next re-read to start reads it
}

Task<void> CRereads::Turn(uint32_t ticket, unsigned kinds) {
    if (Covers(ticket)) return Task<void>();
    kinds |= m_pending;
    m_pending = 0;
    ++m_started;
    return Run(kinds);
}

Task<void> CRereads::Run(unsigned kinds) {
    struct SRunning {
        bool& running;
        explicit SRunning(bool& flag) : running(flag) { running = true; }
        ~SRunning() { running = false; }
    } running(m_running);
    co_await m_maker(kinds);
}

}  // namespace qv
