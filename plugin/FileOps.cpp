// POSIX file operations for the configuration file. Thread: any.
#include "plugin/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qv {

// Forwards each file step to the system call of the same name, so results and errno reach the
// caller unchanged; only the directory flush combines several calls.
int CPosixFileOps::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int CPosixFileOps::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
ssize_t CPosixFileOps::Write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int CPosixFileOps::Fsync(int fd) { return ::fsync(fd); }
int CPosixFileOps::Close(int fd) { return ::close(fd); }
int CPosixFileOps::Unlink(const char* path) { return ::unlink(path); }
int CPosixFileOps::Rename(const char* from, const char* to) { return ::rename(from, to); }

int CPosixFileOps::SyncDirectoryOf(const char* path) {
    std::string dir(path);
    std::string::size_type slash = dir.rfind('/');
    // The directory of "a/b.xml" is "a", that of "/b.xml" is "/", and a bare "b.xml" gives ".",
    // the working directory.
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The result is kept until after the close, so the descriptor is released when the flush fails
    // too.
    int result = ::fsync(fd);
    ::close(fd);
    return result;
}

IFileOps& DefaultFileOps() {
    static CPosixFileOps ops;
    return ops;
}

}  // namespace qv
