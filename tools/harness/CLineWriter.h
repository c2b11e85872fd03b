// Whole lines to standard output and standard error: one lock for both streams, so that the
// lines the plug-in's threads print and the harness's own status lines never tear or mix
// inside a line, even when both streams go to the same pipe or terminal. Thread: any.
#pragma once

#include <cstddef>
#include <string>

namespace qv {
namespace harness {

class CLineWriter {
public:
    // Writes the bytes to the file descriptor in one call under the lock (a short write, or
    // one cut off by a signal, is completed before the lock is let go).
    static void Write(int fd, const char* data, size_t size);
    static void Write(int fd, const std::string& text) { Write(fd, text.data(), text.size()); }
};

}  // namespace harness
}  // namespace qv
