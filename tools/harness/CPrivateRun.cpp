// One short life of the plug-in in a private directory. Thread: the main thread.
#include "CPrivateRun.h"

namespace qv {
namespace harness {

CPrivateRun::CPrivateRun(CMessageRecorder& recorder) : m_recorder(recorder) {}

CPrivateRun::~CPrivateRun() {
    if (m_session && !m_session->LoopEnded()) {
        // The loop still runs the library's code: leave the thread and the mapping alone.
        m_session.reset();
        static_cast<void>(m_library.release());
    }
}

bool CPrivateRun::Prepare(const std::string& prefix, const std::string& libraryPath, std::string& error) {
    if (!m_directory.Create(prefix, error) || !m_directory.Enter(error)) return false;
    m_directoryPath = m_directory.Path();
    if (!m_library->Open(libraryPath)) {
        error = m_library->Error();
        return false;
    }
    return true;
}

CHostSession& CPrivateRun::Start() {
    m_recorder.Install();
    m_session = std::make_unique<CHostSession>(*m_library, CMessageRecorder::CallbackAddress());
    m_session->Load();
    m_session->StartLoop();
    m_session->Open();
    return *m_session;
}

bool CPrivateRun::Finish(std::ostream& err) {
    if (m_session) {
        m_session->Close();
        if (!m_session->WaitLoopEnded(kLoopEndWait)) {
            m_recorder.SetListener(nullptr);  // the listener's objects go before the loop does
            err << "zudodivo-harness: the plug-in's loop did not end after Close" << std::endl;
            return false;
        }
        m_session->Unload();
        m_session.reset();
    }
    m_recorder.SetListener(nullptr);
    m_library->Close();
    m_directory.Leave();
    m_removed = m_directory.Remove();
    return true;
}

}  // namespace harness
}  // namespace qv
