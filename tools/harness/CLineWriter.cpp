// Whole-line writes under one lock. Thread: any.
#include "CLineWriter.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>

namespace qv {
namespace harness {

namespace {
std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void CLineWriter::Write(int fd, const char* data, size_t size) {
    std::lock_guard<std::mutex> guard(OutputLock());
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or broken stream: the line is lost, the harness goes on
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace harness
}  // namespace qv
