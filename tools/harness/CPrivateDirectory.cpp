// Making, entering and removing a private temporary directory. Thread: the owner's.
#include "CPrivateDirectory.h"

#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {
namespace harness {

namespace {
// The directory goes through Create, Enter, Leave and Remove, and the destructor runs the last two
// in that order so the process does not stay inside a deleted directory. An empty m_path means
// there is nothing to remove. RemoveEntry is called for each item of the tree walk, and a nonzero
// result stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

CPrivateDirectory::~CPrivateDirectory() {
    Leave();
    Remove();
}

bool CPrivateDirectory::Create(const std::string& prefix, std::string& error) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        error = "cannot create a temporary directory " + pattern + ": " + strerror(errno);
        return false;
    }
    m_path = buffer.data();
    if (chmod(m_path.c_str(), 0700) != 0) {
        error = "cannot protect " + m_path + ": " + strerror(errno);
        Remove();
        return false;
    }
    return true;
}

bool CPrivateDirectory::Enter(std::string& error) {
    char previous[PATH_MAX];
    if (!getcwd(previous, sizeof previous)) {
        error = std::string("cannot read the working directory: ") + strerror(errno);
        return false;
    }
    if (chdir(m_path.c_str()) != 0) {
        error = "cannot enter " + m_path + ": " + strerror(errno);
        return false;
    }
    // Recorded after chdir succeeds, so Leave does nothing after a failed Enter.
    m_previous = previous;
    m_entered = true;
    return true;
}

void CPrivateDirectory::Leave() {
    if (!m_entered) return;
    if (chdir(m_previous.c_str()) != 0 && chdir("/") != 0) return;
    m_entered = false;
}

bool CPrivateDirectory::Remove() {
    if (m_path.empty()) return true;
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS removes links without following them.
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    struct stat info;
    if (lstat(m_path.c_str(), &info) == 0) return false;
    m_path.clear();
    return true;
}

}  // namespace harness
}  // namespace qv
