// A stream buffer for standard output or standard error that hands only complete lines to
// CLineWriter, each group of them in one write: a flush does not write a partial line, the
// destructor writes what is left. Thread: one writer at a time per buffer (the lock that
// keeps lines of both streams apart is CLineWriter's).
#pragma once

#include <streambuf>
#include <string>

namespace qv {
namespace harness {

class CLineBuffer : public std::streambuf {
public:
    explicit CLineBuffer(int fd) : m_fd(fd) {}
    ~CLineBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

private:
    static const size_t kKeptRoom = 64 * 1024;
    void WriteCompleteLines();

    int m_fd;
    std::string m_pending;
};

}  // namespace harness
}  // namespace qv
