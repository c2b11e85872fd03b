// One short life of the plug-in for --version and the diagnostic mode: a private temporary
// working directory made and entered, the library opened, the plug-in loaded, its loop
// started and the plug-in opened with the recorder as the host's callback; at the end it is
// closed as the host closes it, unloaded, the library closed and the directory left and
// removed. Thread: the caller's (the main thread); the plug-in's loop runs on the session's
// thread.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "CHostSession.h"
#include "CMessageRecorder.h"
#include "CPluginLibrary.h"
#include "CPrivateDirectory.h"

namespace qv {
namespace harness {

class CPrivateRun {
public:
    // How long Finish waits for the plug-in's loop to end after Close.
    static constexpr std::chrono::seconds kLoopEndWait{20};

    explicit CPrivateRun(CMessageRecorder& recorder);
    ~CPrivateRun();
    CPrivateRun(const CPrivateRun&) = delete;
    CPrivateRun& operator=(const CPrivateRun&) = delete;

    // Makes and enters a private directory whose name starts with prefix and opens the
    // library; false with the reason in error.
    bool Prepare(const std::string& prefix, const std::string& libraryPath, std::string& error);
    // Installs the recorder (its listener set before), loads the plug-in, starts its loop and
    // opens it. After a successful Prepare only.
    CHostSession& Start();
    // Closes the plug-in and waits for its loop to end, then unloads it, stops the recorder's
    // listener, closes the library and leaves and removes the directory. False when the loop
    // did not end in time: the reason is on err, the listener is stopped, the library stays
    // mapped (its loop thread still runs its code) and the process must leave at once.
    bool Finish(std::ostream& err);

    const std::string& Directory() const { return m_directoryPath; }
    bool DirectoryRemoved() const { return m_removed; }

private:
    CMessageRecorder& m_recorder;
    CPrivateDirectory m_directory;
    std::string m_directoryPath;
    std::unique_ptr<CPluginLibrary> m_library = std::make_unique<CPluginLibrary>();
    std::unique_ptr<CHostSession> m_session;
    bool m_removed = false;
};

}  // namespace harness
}  // namespace qv
