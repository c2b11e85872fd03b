// One row with its device's clock and trace switch. Thread: service thread.
#include "components/CRowInput.h"

#include <exception>

namespace qv {

SEventTime CRowInput::Time() const {
    if (m_timeRead) return m_time;
    m_timeRead = true;
    m_time.seconds = m_context.now.seconds;
    m_time.milliseconds = 0;  // a document takes the milliseconds of now
    if (!m_readTime) return m_time;
    try {
        m_time = m_readTime(m_row);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return m_time;
}

}  // namespace qv
