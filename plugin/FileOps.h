// The few file operations the configuration file needs, behind one seam so that tests can
// make each step fail (or end the process) in turn. Thread: whichever thread saves or loads.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qv {

// Each operation returns what its POSIX namesake returns and leaves errno set on failure.
class IFileOps {
public:
    virtual ~IFileOps() {}
    virtual int Open(const char* path, int flags, mode_t mode) = 0;
    virtual int Fchmod(int fd, mode_t mode) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    virtual int Fsync(int fd) = 0;
    virtual int Close(int fd) = 0;
    virtual int Unlink(const char* path) = 0;
    virtual int Rename(const char* from, const char* to) = 0;
    // Flushes the directory holding path, so that a finished rename survives a power cut.
    virtual int SyncDirectoryOf(const char* path) = 0;
};

// The real file system; one shared instance.
IFileOps& DefaultFileOps();

// Plain pass-through, for test seams that override single steps.
class CPosixFileOps : public IFileOps {
public:
    int Open(const char* path, int flags, mode_t mode) override;
    int Fchmod(int fd, mode_t mode) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    int Fsync(int fd) override;
    int Close(int fd) override;
    int Unlink(const char* path) override;
    int Rename(const char* from, const char* to) override;
    int SyncDirectoryOf(const char* path) override;
};

}  // namespace qv
