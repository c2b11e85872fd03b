// A private temporary working directory: made with mode 0700, entered on Enter, left and
// removed with everything in it when the object goes. Thread: the owner's (it changes the
// process's working directory).
#pragma once

#include <string>

namespace qv {
namespace harness {

class CPrivateDirectory {
public:
    CPrivateDirectory() = default;
    ~CPrivateDirectory();  // Leave, then Remove
    CPrivateDirectory(const CPrivateDirectory&) = delete;
    CPrivateDirectory& operator=(const CPrivateDirectory&) = delete;

    // Makes the directory under $TMPDIR (or /tmp) with the given name prefix.
    bool Create(const std::string& prefix, std::string& error);
    bool Enter(std::string& error);  // chdir into it, remembering the previous directory
    void Leave();                    // back to the previous directory
    bool Remove();                   // removes the tree; true when it is gone
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_entered = false;
};

}  // namespace harness
}  // namespace qv
