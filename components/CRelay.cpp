// One output relay. Thread: service thread.
#include "components/CRelay.h"

#include <tinyxml2.h>

#include "service/ISession.h"
#include "service/UrlEncode.h"

namespace qv {

namespace {
const SActionRoute kRelayRoutes[] = {
    {kActionActivate, false, "ActivateRelay", "sdKey"},
    {kActionActivate, true, "TemporarilyActivateRelay", "sdkey"},
    {kActionDeactivate, false, "DeactivateRelay", "sdKey"},
};
}  // namespace

CRelay::CRelay(std::shared_ptr<IHttp> http, std::shared_ptr<ISession> session, int deviceNumber,
               int id, const std::string& name, const std::string& deviceId)
    : CModule(std::move(http), std::move(session), deviceNumber, id, name, deviceId) {
    m_type = kTypeRelay;
    m_direction = 2;
    m_actionBitmask = kActionActivate | kActionDeactivate;
}

CRelay::~CRelay() {}

int CRelay::PerformAction(int code, int delay, const char* sessionKey) {
    return PerformRoutedAction(code, delay, sessionKey, kRelayRoutes,
                               sizeof kRelayRoutes / sizeof kRelayRoutes[0]);
}

void CRelay::LoadFeatures() {
    if (!HasConnection()) return;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!GetRecord("TessaroService/RelaysFeatures/" + UrlEncodeValue(m_deviceId) + "?sdkey=" +
                       UrlEncodeValue(m_session->GetSessionKey()),
                   "relaysfeatures", doc))
        return;
    if (const char* text = ElementText(doc.RootElement()->FirstChildElement("ATValue")))
        m_maxTemporaryActionTimeout = text;
}

bool CRelay::HandleEvent(const DataRow& row) {
    if (!IsOwnId(RowId(row))) return m_state != 0;
    uint64_t value = StartValue();
    const std::string& state = RowValue(row, "STATE");
    if (!state.empty()) {
        value = state.compare(0, 10, "DEACTIVATE") == 0 ? kDeactivated : kActivated;
    } else if (RowValue(row, "CONTROLLERFAILURE") == "1" || RowValue(row, "RELAYEXIST") == "0") {
        value = kNotMonitoring;
    } else if (RowValue(row, "ENUM") == "428") {
        const std::string& name = RowValue(row, "P3TXT");
        if (name != m_name) {
            m_name = name;
            NotifyObservers();
        }
    }
    if (value != 0 && value != m_state) ApplyState(value, row);
    return m_state != 0;
}

bool CRelay::IsAlarm() const { return m_state == kNotMonitoring; }

bool CRelay::IsAlert() const { return IsAlarm() || (m_state & kActivated) != 0; }

}  // namespace qv
