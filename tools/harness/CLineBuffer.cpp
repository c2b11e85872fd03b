// Complete lines from a stream to CLineWriter. Thread: the buffer's one writer.
#include "CLineBuffer.h"

#include "CLineWriter.h"

namespace qv {
namespace harness {

// Gathers stream output in m_pending and passes it on up to the last newline. No put area is set,
// so single characters arrive through overflow and runs through xsputn, and both leave the cutting
// to WriteCompleteLines.
CLineBuffer::~CLineBuffer() {
    if (!m_pending.empty()) CLineWriter::Write(m_fd, m_pending);
}

CLineBuffer::int_type CLineBuffer::overflow(int_type c) {
    // An eof argument carries no character; not_eof reports success without adding anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    m_pending += traits_type::to_char_type(c);
    if (traits_type::to_char_type(c) == '\n') WriteCompleteLines();
    return c;
}

std::streamsize CLineBuffer::xsputn(const char* data, std::streamsize size) {
    const size_t count = static_cast<size_t>(size);
    if (m_pending.empty()) {
        // Whole lines straight from the caller's bytes: a long line is not copied first.
        size_t end = count;
        while (end > 0 && data[end - 1] != '\n') --end;
        if (end > 0) CLineWriter::Write(m_fd, data, end);
        m_pending.append(data + end, count - end);
        return size;
    }
    m_pending.append(data, count);
    WriteCompleteLines();
    return size;
}

void CLineBuffer::WriteCompleteLines() {
    size_t end = m_pending.rfind('\n');
    if (end == std::string::npos) return;
    CLineWriter::Write(m_fd, m_pending.data(), end + 1);
    m_pending.erase(0, end + 1);
    // A very long line is gone: its room is not kept for the rest of the run.
    if (m_pending.capacity() > kKeptRoom) m_pending.shrink_to_fit();
}

}  // namespace harness
}  // namespace qv
