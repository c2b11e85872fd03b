// Judging one device's connection from the plug-in's messages. Thread: any (locks).
#include "CDiagnosis.h"

#include <tinyxml2.h>

#include "CHostVocabulary.h"

namespace qv {
namespace harness {

namespace {

// The match is case-sensitive, so each needle must be spelled exactly as the message writes it:
// "Timeout" does not match "timeout".
bool Contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// The code stays beside the text so that a report can be matched to the exact state: -4 becomes
// the status text followed by " (-4)".
std::string StatusWithCode(int code) {
    return std::string(CHostVocabulary::StatusText(code)) + " (" + std::to_string(code) + ")";
}

// An empty port leaves out the colon as well: address "srv" with port "80" gives "srv:80", with no
// port just "srv".
std::string Where(const SDiagnosisTarget& target) {
    return target.address + (target.port.empty() ? "" : ":" + target.port);
}

}  // namespace

CDiagnosis::CDiagnosis(const SDiagnosisTarget& target, std::chrono::milliseconds settle)
    : m_target(target), m_settle(settle) {
    m_view.SetUtc(false);
}

// Built through tinyxml2 rather than by joining strings, because the printer escapes characters
// such as & or quotes in the attributes; a password holding them still arrives intact and cannot
// break the document. The device gets kDeviceNumber, the number by which all the judging below
// picks out its messages, so the two must stay the same.
std::string CDiagnosis::ConfigDocument(const SDiagnosisTarget& target) {
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration());
    tinyxml2::XMLElement* root = document.NewElement("Orlin");
    root->SetAttribute("Delta", "0");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* devices = root->InsertNewChildElement("AccessDevices");
    devices->SetAttribute("ID", "4849664");
    tinyxml2::XMLElement* device = devices->InsertNewChildElement("Device");
    device->SetAttribute("Number", kDeviceNumber);
    device->SetAttribute("Enabled", "1");
    device->SetAttribute("ipAddress", target.address.c_str());
    device->SetAttribute("Port", target.port.c_str());
    device->SetAttribute("username", target.user.c_str());
    device->SetAttribute("password", target.password.c_str());
    // The second argument asks for compact output, without line breaks or indentation.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

namespace {

// A failure before the server identified itself: libcurl's detailed texts (OpenSSL's wording)
// first, then its short ones.
EProblem ClassifyTransport(int state, const std::string& texts) {
    // The order of the tests runs from the specific to the general, since one libcurl text often
    // matches several of them. "SSL certificate problem: unable to get local issuer certificate"
    // also contains "certificate" and "SSL", and is kUnknownIssuer only because that test comes
    // first. The trust store leads because "error setting certificate" would otherwise end as
    // kCertificate. A new text belongs above the first general test that it also matches.
    if (Contains(texts, "CA cert") || Contains(texts, "error setting certificate") ||
        Contains(texts, "error adding trust anchors"))
        return EProblem::kTrustStore;
    if (Contains(texts, "self-signed") || Contains(texts, "self signed")) return EProblem::kSelfSigned;
    if (Contains(texts, "unable to get local issuer") || Contains(texts, "unable to get issuer"))
        return EProblem::kUnknownIssuer;
    if (Contains(texts, "does not match target host") || Contains(texts, "no alternative certificate subject") ||
        Contains(texts, "match target host name"))
        return EProblem::kHostMismatch;
    if (Contains(texts, "certificate has expired") || Contains(texts, "certificate is not yet valid"))
        return EProblem::kExpired;
    // Catches certificate faults whose wording names no cause, which is what libcurl's short text
    // gives. It has to stay above the SSL test, since such texts usually mention SSL too.
    if (Contains(texts, "certificate")) return EProblem::kCertificate;
    if (Contains(texts, "SSL") || Contains(texts, "TLS")) return EProblem::kTls;
    if (Contains(texts, "Timeout") || Contains(texts, "timed out")) return EProblem::kTimeout;
    if (Contains(texts, "connect to server") || Contains(texts, "resolve") || Contains(texts, "Couldn't connect"))
        return EProblem::kUnreachable;
    // Reached only when no text matched, so the state alone decides: -3 becomes kNotTheService,
    // any other negative state kOther.
    if (state == -3) return EProblem::kNotTheService;  // answered, but not with an identity
    return EProblem::kOther;
}

// A failure once the server had identified itself: the login or a later step.
EProblem ClassifyService(int state, const std::string& texts) {
    // Tested before the state codes, because a refused integration can come with the same code as
    // a wrong password: state -4 with "not licensed" in the texts is kIntegration, without it
    // kCredentials.
    if (Contains(texts, "not licensed")) return EProblem::kIntegration;
    if (state == -10 || Contains(texts, "SECURITYRESTRICTED")) return EProblem::kRights;
    if (state == -4) return EProblem::kCredentials;
    // State -3 after an identity has three readings, told apart by the texts: NO_SERVER_CONNECTION
    // means that the web service itself answered, Timeout that it was slow, and anything else that
    // it can no longer be reached. The bare -3 test must stay last of the three.
    if (state == -3 && Contains(texts, "NO_SERVER_CONNECTION")) return EProblem::kServerOffline;
    if (state == -3 && Contains(texts, "Timeout")) return EProblem::kTimeout;
    if (state == -3) return EProblem::kUnreachable;
    if (state == -13) return EProblem::kNotTheService;
    return EProblem::kOther;
}

// The host part of the address, without an https:// in front.
std::string HostOf(const SDiagnosisTarget& target) {
    return target.address.compare(0, 8, "https://") == 0 ? target.address.substr(8) : target.address;
}

// The hints that name the server's address or host.
std::string HintAbout(EProblem problem, const SDiagnosisTarget& target) {
    // An empty result tells Hint that the problem has no text depending on the target, and that
    // FixedHint is to be asked instead. A new EProblem value therefore needs its text in exactly
    // one of the two switches.
    const std::string where = Where(target);
    switch (problem) {
    case EProblem::kUnreachable:
        return "nothing answers at " + where + ": check the address and the port, that the web service runs, "
               "and that no firewall is in the way; a service on HTTPS is written https://" + HostOf(target);
    case EProblem::kTimeout:
        return "the server at " + where + " did not answer within 10 seconds: check the network path and the "
               "server's load";
    case EProblem::kHostMismatch:
        return "the server's certificate was issued for another name than " + HostOf(target) +
               ": write in the address the name (or the IP address) the certificate names, or have a "
               "certificate issued for this address (an IP address needs an IP entry in its subject "
               "alternative names)";
    case EProblem::kNotTheService:
        return "something answers at " + where + " but not as the access-control web service: check the port "
               "and the scheme (http:// or https://)";
    default:
        return "";
    }
}

// The hints that are the same for every server.
const char* FixedHint(EProblem problem) {
    switch (problem) {
    case EProblem::kCertificate:
        return "the server's certificate is not trusted: put the CA certificate that signed it (PEM) in a file "
               "and name that file in the environment variable ZUDODIVO_CA_BUNDLE of the host process, or "
               "check that the certificate was issued for this address";
    case EProblem::kSelfSigned:
        return "the server presents a self-signed certificate, which no trust store vouches for: give the "
               "server a certificate signed by a CA, or put this certificate (PEM) in a file named by the "
               "environment variable ZUDODIVO_CA_BUNDLE of the host process";
    case EProblem::kUnknownIssuer:
        return "the CA that signed the server's certificate is not in the trust store: put that CA's "
               "certificate (PEM) in a file and name it in the environment variable ZUDODIVO_CA_BUNDLE of the "
               "host process (when it is unset, the system's store is used)";
    case EProblem::kExpired:
        return "the server's certificate is out of its validity period: renew it on the server, and check the "
               "clocks of both machines";
    case EProblem::kTrustStore:
        return "the trust store cannot be read: ZUDODIVO_CA_BUNDLE must name a readable PEM file of CA "
               "certificates by its absolute path (when it is unset, the system's store is used)";
    case EProblem::kTls:
        return "the TLS handshake failed: check that the port speaks HTTPS (write http:// for a plain HTTP "
               "service) and that the server's certificate and protocol versions are current";
    case EProblem::kCredentials:
        return "the server refused the user name or the password: check both (the user name is sent in lower "
               "case) and that the user is not locked on the server";
    case EProblem::kRights:
        return "the user has no rights for this: give the service user the right to use the web service and to "
               "see the doors, readers, relays and inputs the host should show";
    case EProblem::kServerOffline:
        return "the web service answers but has no connection to its own access-control server: check that "
               "server";
    case EProblem::kIntegration:
        return "the user name and the password were not the problem: the service does not accept this "
               "integration's identifier (--version shows the one built in); the library must be built with "
               "the identifier the service issued (qv::kIntegrationId in service/IntegrationId.h)";
    case EProblem::kOther:
        return "see the plug-in's error lines above and the troubleshooting guide";
    default:
        return "";
    }
}

}  // namespace

// The same state means different things before and after the server identified itself, so
// reachedServer selects the table. State -3 without any texts is kNotTheService when the server
// was not reached and kUnreachable when it was. States of zero and above are no failure, whatever
// the texts say.
EProblem CDiagnosis::Classify(int state, bool reachedServer, const std::string& texts) {
    if (state >= 0) return EProblem::kNone;
    return reachedServer ? ClassifyService(state, texts) : ClassifyTransport(state, texts);
}

// For kNone both lookups give an empty string, and AddStepLines then prints no hint line.
std::string CDiagnosis::Hint(EProblem problem, const SDiagnosisTarget& target) {
    const std::string about = HintAbout(problem, target);
    return about.empty() ? std::string(FixedHint(problem)) : about;
}

std::string CDiagnosis::FailureDetail(EProblem problem, int state) {
    if (problem == EProblem::kIntegration)
        return "integration not licensed: the service refused this integration's identifier (status " +
               std::to_string(state) + ")";
    return StatusWithCode(state);
}

// Has to be called before Steps or Report to have an effect, because FailStepLocked classifies
// anew on each call. If the plug-in's line says only "certificate", the problem is kCertificate;
// with a detail containing "self-signed" it becomes kSelfSigned. Freeze does not block this call.
void CDiagnosis::SetTransportDetail(const std::string& detail) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_transportDetail = detail;
}

// Name and version are filled in separately: if the plug-in reported a name but no version, its
// name stays and only the version is taken from here.
void CDiagnosis::SetServerIdentity(const std::string& name, const std::string& version) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_serverName.empty()) m_serverName = name;
    if (m_serverVersion.empty()) m_serverVersion = version;
}

// The first telling state decides, and states with no bearing on the question are passed over. The
// sequence 4, -3 gives false, since the server had identified itself before the connection broke;
// -3 alone gives true; -4 first gives false, because that is not a transport failure.
bool CDiagnosis::TransportFailed() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (int state : m_states) {
        if (state == 4 || state == 3) return false;
        if (state == -3) return true;
        if (state < 0) return false;
    }
    return false;
}

std::string CDiagnosis::ServerName() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_serverName;
}

std::string CDiagnosis::ServerVersion() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_serverVersion;
}

// Unlike CourseLocked, which stops at the first failure, this is simply the newest state recorded
// before Freeze.
int CDiagnosis::LastState() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_states.empty() ? 0 : m_states.back();
}

// Returns copies, so the caller can go through them without the lock while messages still arrive.
// The view's keys are pairs of device number and component id; entries of other devices, and those
// not yet marked as known, are left out.
std::vector<CDiagnosis::SComponent> CDiagnosis::Components() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<SComponent> components;
    for (const auto& entry : m_view.Components()) {
        if (entry.first.first != kDeviceNumber || !entry.second.known) continue;
        const SComponentInfo& info = entry.second;
        SComponent component;
        component.id = entry.first.second;
        component.kind = CHostVocabulary::TypeName(info.type);
        component.name = info.name;
        component.serviceId = info.serviceId;
        component.hasState = info.hasState;
        component.state = info.state;
        // Without a reported state the names stay empty, so that a missing state is not shown as
        // the names of value 0.
        component.stateNames = info.hasState ? CHostVocabulary::StateNames(info.state) : std::string();
        components.push_back(component);
    }
    return components;
}

// Takes the same lock as Observe, so a message being handled is finished first and none changes
// the result once this has returned. It is permanent: nothing resets the flag.
void CDiagnosis::Freeze() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_frozen = true;
}

// Two kinds of messages count: log lines, which tell whether the component list was read, and
// documents, which carry the connection states and the server's name. The lock is held throughout,
// so Done never sees a message half applied.
void CDiagnosis::Observe(const SRecordedMessage& message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_frozen) return;
    m_view.Lines(message);  // keeps the component names and states
    if (message.IsLog()) {
        ObserveLogLocked(message);
        return;
    }
    if (!message.IsDocument()) return;
    tinyxml2::XMLDocument document;
    // A document that does not parse is passed over without counting as a failure; the run then
    // goes on until another message or the time limit settles it.
    if (document.Parse(message.text.c_str(), message.text.size()) != tinyxml2::XML_SUCCESS) return;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    const tinyxml2::XMLElement* devices = root ? root->FirstChildElement("AccessDevices") : nullptr;
    for (const tinyxml2::XMLElement* device = devices ? devices->FirstChildElement("Device") : nullptr; device;
         device = device->NextSiblingElement("Device")) {
        int number = 0;
        // One document may describe several devices, or a Device without a usable Number; only the
        // one under test is followed.
        if (device->QueryIntAttribute("Number", &number) == tinyxml2::XML_SUCCESS && number == kDeviceNumber)
            ObserveDeviceLocked(message.category, *device);
    }
}

void CDiagnosis::ObserveLogLocked(const SRecordedMessage& message) {
    // Lines before the device's first state (the start-up without a saved configuration) are
    // not about the connection.
    if (message.level >= 50 && !m_states.empty()) m_errors.push_back(message.text);
    // Success and failure of the list share this wording, and the log level tells them apart: 50
    // and above is a failure. The judgement depends on this text, so if the plug-in changes the
    // line, a run that went well would never be seen as finished.
    if (!Contains(message.text, "getting access control modules - ")) return;
    if (message.level >= 50) {
        m_listFailed = true;
    } else {
        m_listed = true;
        // The settle time is counted from here, and a list read again starts it afresh.
        m_listedAt = std::chrono::steady_clock::now();
    }
    m_listText = message.text;
}

void CDiagnosis::ObserveDeviceLocked(uint32_t category, const tinyxml2::XMLElement& device) {
    int connected = 0;
    // A Device element with an Operator child is not taken as a connection state, even if it has a
    // Connected attribute. Values are appended in the order of arrival, on which CourseLocked and
    // TransportFailed rely.
    if (category == record::kCategoryStatus && !device.FirstChildElement("Operator") &&
        device.QueryIntAttribute("Connected", &connected) == tinyxml2::XML_SUCCESS)
        m_states.push_back(connected);
    if (category == record::kCategoryConfig) {
        // Only a configuration that follows the list line counts, since an earlier one cannot show
        // the components just read. Done waits for this flag because AllStatesKnownLocked is also
        // true while the view has no components at all.
        if (m_listed) m_configListed = true;
        if (const char* name = device.Attribute("Name")) m_serverName = name;
        if (const char* firmware = device.Attribute("Firmware")) m_serverVersion = firmware;
    }
}

// A failure is final: with the states -3, 4, 3 the run still counts as failed, even though a later
// attempt got through. That lets Done stop at the first failure instead of waiting out the
// plug-in's retries.
bool CDiagnosis::FailedLocked() const {
    for (int state : m_states)
        if (state < 0) return true;
    return m_listFailed;
}

// A reported state of 0 counts as not known yet, just like no state at all. With no components the
// answer is true, so it means something only together with m_configListed.
bool CDiagnosis::AllStatesKnownLocked() const {
    for (const auto& entry : m_view.Components())
        if (entry.first.first == kDeviceNumber && entry.second.known && (!entry.second.hasState || entry.second.state == 0))
            return false;
    return true;
}

// Failure is tested first, so it ends the run at once. After the list has come, the settle time is
// the upper limit: with 3 seconds, a list read at second 10 ends the run at second 13 at the
// latest, or sooner once each component has its state. Before the list there is no limit here; the
// caller has to keep its own deadline.
bool CDiagnosis::Done(std::chrono::steady_clock::time_point now) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (FailedLocked()) return true;
    if (!m_listed) return false;
    if (now - m_listedAt >= m_settle) return true;
    return m_configListed && AllStatesKnownLocked();
}

// Component states are not asked for: a list read without a failure is a success even if some
// component never reported its state.
bool CDiagnosis::Succeeded() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_listed && !FailedLocked();
}

// The line break after each entry keeps a search text from matching across the end of one message
// and the start of the next.
std::string CDiagnosis::ErrorTextsLocked() const {
    std::string texts;
    for (const std::string& line : m_errors) texts += line + "\n";
    return texts;
}

// Stops at the first failure, so later retries do not blur how far the first attempt got: -3, 4, 3
// leaves authenticating false, while 4, 3, -3 gives authenticating and connected with failure -3.
// State 3 sets authenticating too, because being logged in implies an identified server even if 4
// was never seen.
CDiagnosis::SCourse CDiagnosis::CourseLocked() const {
    SCourse course;
    for (int state : m_states) {
        if (state < 0) {
            course.failure = state;
            break;
        }
        if (state == 4 || state == 3) course.authenticating = true;
        if (state == 3) course.connected = true;
    }
    return course;
}

// The caller chooses the step, and this fills in everything the report shows for it. All error
// lines so far go into the classification, not only the last, as the telling text may have come
// earlier than the final message.
void CDiagnosis::FailStepLocked(SDiagnosisStep& step, const SCourse& course) const {
    const EProblem problem = Classify(course.failure, course.authenticating, ErrorTextsLocked() + m_transportDetail);
    step.outcome = SDiagnosisStep::kFailed;
    step.detail = FailureDetail(problem, course.failure);
    step.logLines = m_errors;
    // Shown only for a failure to reach the server; a login refusal is explained by the plug-in's
    // own lines.
    if (!course.authenticating) step.transportDetail = m_transportDetail;
    step.hint = Hint(problem, m_target);
}

// A failure outweighs a list read earlier or later. If neither was seen, the step is left as it
// is, which is kNotReached.
void CDiagnosis::JudgeListLocked(SDiagnosisStep& list) const {
    if (m_listFailed) {
        list.outcome = SDiagnosisStep::kFailed;
        list.detail = "no component list could be read";
        list.logLines = m_errors;
        list.hint = Hint(EProblem::kRights, m_target) + " (or the server has no components configured)";
    } else if (m_listed) {
        size_t count = 0;
        for (const auto& entry : m_view.Components())
            if (entry.first.first == kDeviceNumber && entry.second.known) ++count;
        list.outcome = SDiagnosisStep::kPassed;
        list.detail = std::to_string(count) + (count == 1 ? " component" : " components");
    }
}

std::vector<SDiagnosisStep> CDiagnosis::Steps() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    SDiagnosisStep reach, login, list;
    reach.name = "reach the server at " + Where(m_target);
    login.name = "log in as " + m_target.user;
    list.name = "read the component list";

    // Everything below follows from this one summary, taken under the lock, so the three steps
    // cannot contradict each other.
    const SCourse course = CourseLocked();
    if (course.authenticating) {
        reach.outcome = SDiagnosisStep::kPassed;
        reach.detail = "the server identified itself" +
                       (m_serverName.empty() ? std::string() : " as \"" + m_serverName + "\"") +
                       (m_serverVersion.empty() ? std::string() : ", version " + m_serverVersion);
    }
    if (course.connected) {
        login.outcome = SDiagnosisStep::kPassed;
        login.detail = StatusWithCode(3);
    }
    // A failure belongs to the login as soon as the server has identified itself, otherwise to
    // reaching it. It may overwrite a login already marked as passed: the states 4, 3, -3 end as a
    // failed login. The list is judged only without a failure state, and otherwise stays not
    // reached.
    if (course.failure < 0)
        FailStepLocked(course.authenticating ? login : reach, course);
    else
        JudgeListLocked(list);
    // The order matters, since Report stops after the first step that did not pass.
    return {reach, login, list};
}

std::string CDiagnosis::Header() const {
    return "zudodivo diagnosis: " + Where(m_target) + " as user " + m_target.user;
}

// Must be called without m_mutex held, because the branch for a time-out locks it and std::mutex
// is not recursive. A true result lets the report go on to the next step.
bool CDiagnosis::AddStepLines(const SDiagnosisStep& step, bool timedOut, std::vector<SViewLine>& lines) const {
    switch (step.outcome) {
    case SDiagnosisStep::kPassed:
        lines.push_back({"  [ ok ] " + step.name + ": " + step.detail, ETone::kGood});
        return true;
    case SDiagnosisStep::kFailed:
        lines.push_back({"  [FAIL] " + step.name + ": " + step.detail, ETone::kBad});
        for (const std::string& line : step.logLines) lines.push_back({"         plug-in: " + line, ETone::kWarning});
        if (!step.transportDetail.empty())
            lines.push_back({"         libcurl: " + step.transportDetail, ETone::kWarning});
        if (!step.hint.empty()) lines.push_back({"         hint: " + step.hint});
        return false;
    case SDiagnosisStep::kNotReached:
        lines.push_back({"  [ -- ] " + step.name + ": " + (timedOut ? "no outcome in time" : "not reached"),
                         timedOut ? ETone::kBad : ETone::kMuted});
        // A step without an outcome has no log lines of its own, so after a time-out the errors
        // gathered so far and the last state are shown as the only clues.
        if (timedOut) {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (const std::string& line : m_errors) lines.push_back({"         plug-in: " + line, ETone::kWarning});
            lines.push_back({"         last connection state: " +
                             (m_states.empty() ? std::string("none reported") : StatusWithCode(m_states.back()))});
        }
        return false;
    }
    return false;
}

// The lines are collected first so that the heading appears only when at least one component
// follows it.
void CDiagnosis::AddComponentLinesLocked(std::vector<SViewLine>& lines) const {
    std::vector<SViewLine> components;
    for (const auto& entry : m_view.Components()) {
        if (entry.first.first != kDeviceNumber || !entry.second.known) continue;
        const SComponentInfo& info = entry.second;
        components.push_back({"  " + m_view.ComponentLabel(entry.first.first, entry.first.second) + ", service id " +
                              info.serviceId + ": " +
                              (info.hasState ? CHostVocabulary::StateNames(info.state) : "no state reported")});
    }
    if (components.empty()) return;
    lines.push_back({"components:"});
    lines.insert(lines.end(), components.begin(), components.end());
}

// Steps and AddStepLines lock for themselves, so the lock for the components is taken only after
// the loop; taking it earlier would deadlock. As it is released in between, call Freeze first if
// the steps and the components are to describe the same moment.
std::vector<SViewLine> CDiagnosis::Report(bool timedOut) const {
    std::vector<SViewLine> lines;
    // The steps up to the first that failed or was not reached.
    for (const SDiagnosisStep& step : Steps())
        if (!AddStepLines(step, timedOut, lines)) break;
    std::lock_guard<std::mutex> guard(m_mutex);
    AddComponentLinesLocked(lines);
    return lines;
}

}  // namespace harness
}  // namespace qv
