// The diagnostic mode's judgement: builds the configuration document of the one device under
// test, follows the plug-in's messages about it (connection states, error log lines, the
// configuration and state documents) and turns them into steps that passed or failed, each
// failure with the status text, the plug-in's own error lines and a hint. No I/O here.
// Thread: Observe may be called from any plug-in thread; every member locks.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "CMessageRecorder.h"
#include "CReadableView.h"

namespace tinyxml2 {
class XMLElement;
}

namespace qv {
namespace harness {

struct SDiagnosisTarget {
    std::string address;   // as the device's "ipAddress": host, or http:// / https:// + host
    std::string port;
    std::string user;
    std::string password;
};

enum class EProblem { kNone, kUnreachable, kTimeout, kCertificate, kSelfSigned, kUnknownIssuer, kHostMismatch,
                      kExpired, kTrustStore, kTls, kCredentials, kRights, kServerOffline, kNotTheService,
                      kIntegration, kOther };

struct SDiagnosisStep {
    enum Outcome { kPassed, kFailed, kNotReached };
    std::string name;
    Outcome outcome = kNotReached;
    std::string detail;                // status text and code, or what was found
    std::vector<std::string> logLines; // the plug-in's error lines for this step
    std::string transportDetail;       // libcurl's detailed error text, when it was asked for
    std::string hint;
};

class CDiagnosis {
public:
    static const int kDeviceNumber = 1;

    CDiagnosis(const SDiagnosisTarget& target, std::chrono::milliseconds settle);

    // The configuration document that creates the device (password included: for the plug-in).
    static std::string ConfigDocument(const SDiagnosisTarget& target);
    // What a failure means, from the state code and the texts of the plug-in's error lines
    // (and libcurl's detailed error text, when there is one).
    static EProblem Classify(int state, bool reachedServer, const std::string& texts);
    // The step's headline for a failure: the status text and code, or what it means when the
    // status text would mislead (a login refused because the integration is not licensed).
    static std::string FailureDetail(EProblem problem, int state);
    static std::string Hint(EProblem problem, const SDiagnosisTarget& target);

    void Observe(const SRecordedMessage& message);
    // True once the outcome is known: a failure state, or connected with the component list
    // read and every component's state known (or the settle time over since the list came).
    bool Done(std::chrono::steady_clock::time_point now) const;
    bool Succeeded() const;
    // True when the server was not reached: the transport failed before any identity came.
    bool TransportFailed() const;
    // libcurl's detailed error text of the failed identity request, for the report and the hint.
    void SetTransportDetail(const std::string& detail);
    // The server's name and version from an identity answer of the harness's own, for a run
    // in which the plug-in did not report them; the plug-in's own report wins.
    void SetServerIdentity(const std::string& name, const std::string& version);
    // Ignores every later message (the shut-down's own states are not part of the outcome).
    void Freeze();

    std::vector<SDiagnosisStep> Steps() const;
    std::string Header() const;
    // The report: the steps, the server and its components with their states.
    std::vector<SViewLine> Report(bool timedOut = false) const;

    struct SComponent {
        int id = 0;
        std::string kind, name, serviceId, stateNames;
        bool hasState = false;
        uint64_t state = 0;
    };
    std::vector<SComponent> Components() const;
    std::string ServerName() const;
    std::string ServerVersion() const;
    int LastState() const;  // 0 when none was reported

private:
    // What the device's connection states say: how far it got, and its first failure.
    struct SCourse {
        bool authenticating = false;  // the server identified itself (state 4 or 3)
        bool connected = false;       // logged in (state 3)
        int failure = 0;              // the first negative state, 0 when none
    };
    void ObserveLogLocked(const SRecordedMessage& message);
    void ObserveDeviceLocked(uint32_t category, const tinyxml2::XMLElement& device);
    SCourse CourseLocked() const;
    void FailStepLocked(SDiagnosisStep& step, const SCourse& course) const;
    void JudgeListLocked(SDiagnosisStep& list) const;
    // Adds the lines of one step; false when the report stops after it.
    bool AddStepLines(const SDiagnosisStep& step, bool timedOut, std::vector<SViewLine>& lines) const;
    void AddComponentLinesLocked(std::vector<SViewLine>& lines) const;
    bool FailedLocked() const;
    bool AllStatesKnownLocked() const;
    std::string ErrorTextsLocked() const;

    SDiagnosisTarget m_target;
    std::chrono::milliseconds m_settle;
    mutable std::mutex m_mutex;
    CReadableView m_view;
    std::vector<int> m_states;            // "Connected" values of the device, in order
    std::vector<std::string> m_errors;    // log lines of level 50 and above
    std::string m_serverName, m_serverVersion;
    bool m_listed = false, m_listFailed = false;
    bool m_frozen = false;
    bool m_configListed = false;          // a configuration document came after the list
    std::string m_listText;
    std::string m_transportDetail;
    std::chrono::steady_clock::time_point m_listedAt;
};

}  // namespace harness
}  // namespace qv
