// The concrete plug-in and its service loop. Every handler here runs on the thread that
// called Run; Shutdown and Wake only post to the loop.
#include "plugin/CZudodiVO.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <tinyxml2.h>

#include "host/CHeapTrim.h"
#include "service/StatusCodes.h"

namespace qv {

using boost::system::error_code;

namespace {
bool Cancelled(const error_code& error) { return error == boost::asio::error::operation_aborted; }

void LogFailure(const char* where, const char* what) {
    Log(75, "%s failed: %s", where, what);
}
}  // namespace

CZudodiVO::CZudodiVO(HostSink sink, SPluginTiming timing, DeviceFactory factory)
    : CAccessCtrlPI(std::move(sink), std::move(factory)),
      m_timing(timing),
      m_service(std::make_shared<boost::asio::io_context>()) {
    m_pluginId = kPluginId;
    m_typeWord1 = 0x01000010;
    m_typeWord2 = 0x03000010;
    m_registrationFlag = 1;
    m_requireSecondLogin = 1;
    m_supportsEventMeta = 1;
    m_requireAccessCode = 0;
    m_readonlyLabels = 0;
    m_supportsHealthEvent = 0;
    m_name = "zudodivo";
    m_description = "Velmar";
    m_configPath = "zudodivo.xml";
    m_version = "19.09.1.0";
    m_traceLevel = 101;
}

CZudodiVO::~CZudodiVO() {
    // The close handler has stopped the devices; here they are only released.
    m_reconnect.clear();
    m_tickTimer.reset();
    m_transportTimer.reset();
    m_devices.clear();
    m_retired.clear();
    m_service.reset();
}

std::weak_ptr<CZudodiVO> CZudodiVO::WeakSelf() {
    return std::static_pointer_cast<CZudodiVO>(weak_from_this().lock());
}

bool CZudodiVO::IsClosing() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closing;
}

void CZudodiVO::GlobalInit() {
    curl_global_init(3);
    std::string text = "libcurl ";
    if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW)) {
        if (info->version) text += info->version;
        if (info->ssl_version) {
            text += " ";
            text += info->ssl_version;
        }
    }
    Log(25, "%s", text.c_str());
}

void CZudodiVO::GlobalCleanup() { curl_global_cleanup(); }

// ---- loop lifecycle ----

void CZudodiVO::Run() {
    // A loop that has ended stays ended.
    if (m_ran.exchange(true)) return;
    std::shared_ptr<CAccessCtrlPI> keepAlive = weak_from_this().lock();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closing = false;
    }
    m_tickTimer = std::make_shared<Timer>(*m_service);
    m_transportTimer = std::make_shared<Timer>(*m_service);
    ArmTick(m_timing.tick);
    ArmPump();
    m_timerReady = true;
    // A document that came before the timers were ready (the saved configuration queued by
    // Open, or the host's first one) is taken up at once, not at the first tick.
    if (QueuedCount() > 0) Wake();
    for (;;) {
        try {
            m_service->run();
            break;
        } catch (const std::exception& e) {
            LogFailure("service loop handler", e.what());
        } catch (...) {
            LogFailure("service loop handler", "unknown exception");
        }
    }
    m_timerReady = false;
}

void CZudodiVO::Shutdown() {
    m_closeRequested = true;
    std::weak_ptr<CZudodiVO> weak = WeakSelf();
    boost::asio::post(*m_service, [weak] {
        if (std::shared_ptr<CZudodiVO> self = weak.lock()) self->OnClose();
    });
}

void CZudodiVO::Wake() {
    // Before Run has armed the tick timer a wake changes nothing: the first tick drains it.
    if (!m_timerReady.load()) return;
    // Inside the tick itself (an action document calls Wake) the tick re-arms on its own.
    if (m_service->get_executor().running_in_this_thread() && m_inTick) return;
    if (m_wakePosted.exchange(true)) return;
    std::weak_ptr<CZudodiVO> weak = WeakSelf();
    boost::asio::post(*m_service, [weak] {
        std::shared_ptr<CZudodiVO> self = weak.lock();
        if (!self) return;
        self->m_wakePosted = false;
        if (self->m_tickTimer && !self->IsClosing()) self->m_tickTimer->cancel();
    });
}

void CZudodiVO::OnClose() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closing = true;
    }
    if (m_tickTimer) m_tickTimer->cancel();
    ApplyLastDocuments();
    std::vector<std::shared_ptr<CDevice>> devices(m_devices);
    for (const auto& device : devices) {
        try {
            device->Close();
            if (device->HasWorkInFlight()) m_retired.push_back(device);
        } catch (const std::exception& e) {
            LogFailure("stopping a device", e.what());
        }
    }
    m_devices.clear();
    for (auto& item : m_reconnect) item.second.timer->cancel();
    m_reconnect.clear();
    // The pump goes on only while the devices' logouts finish, for closeGrace at most.
    m_drainUntil = std::chrono::steady_clock::now() + m_timing.closeGrace;
    if (!m_transportTimer) return;
    if (m_retired.empty())
        m_transportTimer->cancel();
    else
        ArmPump();  // whatever cancelled the pump before, the logouts get their turns
}

void CZudodiVO::ApplyLastDocuments() {
    // A configuration the host handed over before Close is applied and saved; actions are
    // not carried out any more.
    bool changed = false;
    for (const RequestEntry& entry : TakeQueue()) {
        try {
            if (entry.kind == RequestEntry::kConfig) {
                changed |= ApplyConfig(entry.text, entry.fromFile);
            } else {
                Log(50, "status document dropped: the plug-in is closing");
            }
        } catch (const std::exception& e) {
            LogFailure("applying a config document", e.what());
        }
    }
    try {
        if (changed) {
            SaveConfig();
            m_configDirty = false;
        }
    } catch (const std::exception& e) {
        LogFailure("saving the configuration", e.what());
    }
}

void CZudodiVO::ShutdownSteps() {
    for (auto& item : m_reconnect) item.second.timer->cancel();
    m_reconnect.clear();
    if (m_retired.empty() && m_transportTimer) m_transportTimer->cancel();
}

bool CZudodiVO::PumpRetired() {
    std::vector<std::shared_ptr<CDevice>> retired(m_retired);
    PumpPass(retired, 0);
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [](const std::shared_ptr<CDevice>& d) { return !d->HasWorkInFlight(); }),
                    m_retired.end());
    return !m_retired.empty();
}

// ---- worker tick ----

void CZudodiVO::ArmTick(std::chrono::milliseconds delay) {
    std::weak_ptr<CZudodiVO> weak = WeakSelf();
    m_tickTimer->expires_after(delay);
    m_tickTimer->async_wait([weak](const error_code& error) {
        if (std::shared_ptr<CZudodiVO> self = weak.lock()) self->OnTick(error);
    });
}

void CZudodiVO::OnTick(const error_code& error) {
    // A cancelled wait is a wake-up unless closing. Once closing, no tick does any work,
    // even one whose wait had already expired: the device list is gone by then, and a save
    // would write an empty configuration. Nor does a tick queued ahead of the close handler
    // after Shutdown: the host has asked for the close, and the close handler is on its way.
    if (IsClosing() || m_closeRequested.load()) {
        ShutdownSteps();
        return;
    }
    (void)error;
    m_inTick = true;
    bool handledActions = false;
    try {
        DrainQueue(handledActions);
        if (m_configDirty) {
            PruneReconnects();
            SaveConfig();
            m_configDirty = false;
        } else if (SaveFailed()) {
            RetryFailedSave();
        }
        GiveDevicesTheirTurn();
        TrimFreedMemoryIfOwed();  // the last peak of several close together
    } catch (const std::exception& e) {
        LogFailure("worker tick", e.what());
    }
    m_inTick = false;
    ++m_ticks;
    if (!IsClosing()) ArmTick(handledActions ? m_timing.actionTick : m_timing.tick);
}

void CZudodiVO::DrainQueue(bool& handledActions) {
    std::vector<RequestEntry> entries = TakeQueue();
    for (const RequestEntry& entry : entries) {
        try {
            if (entry.kind == RequestEntry::kConfig) {
                if (ApplyConfig(entry.text, entry.fromFile)) m_configDirty = true;
            } else {
                ApplyStatus(entry.text);
                handledActions = true;
            }
        } catch (const std::exception& e) {
            LogFailure(entry.kind == RequestEntry::kConfig ? "applying a config document"
                                                           : "applying a status document",
                       e.what());
        }
    }
}

void CZudodiVO::GiveDevicesTheirTurn() {
    std::vector<std::shared_ptr<CDevice>> devices(m_devices);
    for (const auto& device : devices) {
        try {
            if (!device->IsEnabled()) continue;
            switch (device->GetState()) {
            case kConnected: device->PollEvents(); break;
            case kConnectionError: StartReconnect(device); break;
            case kNotConnected: device->Connect(); break;
            default: break;
            }
        } catch (const std::exception& e) {
            LogFailure("device turn", e.what());
        }
    }
}

void CZudodiVO::PruneReconnects() {
    // An entry stays only while its own device is still in the list and enabled: a device
    // deleted and re-created under the same number must not be reconnected through the old one.
    for (auto it = m_reconnect.begin(); it != m_reconnect.end();) {
        const std::shared_ptr<CDevice>& device = it->second.device;
        bool keep = device->IsEnabled() &&
                    std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end();
        auto next = std::next(it);
        if (!keep) DropReconnect(it);
        it = next;
    }
}

// ---- transport pump ----

bool CZudodiVO::RequestsInFlight() const {
    if (!m_retired.empty()) return true;
    for (const std::shared_ptr<CDevice>& device : m_devices)
        if (device->HasWorkInFlight()) return true;
    return false;
}

void CZudodiVO::ArmPump() {
    std::weak_ptr<CZudodiVO> weak = WeakSelf();
    m_transportTimer->expires_after(RequestsInFlight() ? std::min(m_timing.busyPump, m_timing.pump) : m_timing.pump);
    m_transportTimer->async_wait([weak](const error_code& error) {
        if (std::shared_ptr<CZudodiVO> self = weak.lock()) self->OnPump(error);
    });
}

void CZudodiVO::OnPump(const error_code& error) {
    if (Cancelled(error)) return;
    if (IsClosing()) {
        // Only the stopped devices' logouts are left; what has not finished in time is dropped.
        if (PumpRetired() && std::chrono::steady_clock::now() < m_drainUntil) {
            ArmPump();
        } else {
            m_retired.clear();
        }
        return;
    }
    std::vector<std::shared_ptr<CDevice>> devices(m_devices);
    PumpPass(devices, m_pumpFirst++);
    PumpRetired();
    if (!IsClosing()) ArmPump();
}

void CZudodiVO::PumpPass(const std::vector<std::shared_ptr<CDevice>>& devices, size_t first) {
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::shared_ptr<CDevice>& device = devices[(first + i) % devices.size()];
        try {
            device->PumpTransport();
        } catch (const std::exception& e) {
            LogFailure("transport pump", e.what());
        } catch (...) {
            LogFailure("transport pump", "unknown exception");
        }
    }
}

// ---- reconnect back-off ----

void CZudodiVO::StartReconnect(const std::shared_ptr<CDevice>& device) {
    int number = device->GetSettings().Number;
    if (m_reconnect.count(number)) return;
    device->Stop();
    ReconnectEntry entry;
    entry.timer = std::make_shared<Timer>(*m_service);
    entry.device = device;
    entry.interval = 1;
    ReconnectEntry& stored = m_reconnect[number] = entry;
    ArmBackoff(number, stored, 1);
}

void CZudodiVO::ArmBackoff(int number, ReconnectEntry& entry, int seconds) {
    std::weak_ptr<CZudodiVO> weak = WeakSelf();
    std::weak_ptr<Timer> timer = entry.timer;
    entry.timer->expires_after(m_timing.backoffUnit * seconds);
    entry.timer->async_wait([weak, number, timer](const error_code& error) {
        if (std::shared_ptr<CZudodiVO> self = weak.lock()) self->OnBackoff(error, number, timer);
    });
    if (m_backoffObserver) m_backoffObserver(number, seconds);
}

void CZudodiVO::DropReconnect(std::map<int, ReconnectEntry>::iterator it) {
    int number = it->first;
    it->second.timer->cancel();
    m_reconnect.erase(it);
    if (m_backoffObserver) m_backoffObserver(number, 0);
}

void CZudodiVO::OnBackoff(const error_code& error, int number, const std::weak_ptr<Timer>& timer) {
    if (Cancelled(error) || IsClosing()) return;
    auto it = m_reconnect.find(number);
    // The entry may have been dropped and made again since this wait began.
    if (it == m_reconnect.end() || it->second.timer != timer.lock()) return;
    std::shared_ptr<CDevice> device = it->second.device;
    try {
        if (device->GetState() == kConnected || !device->IsEnabled()) {
            DropReconnect(it);
            return;
        }
        device->Connect();
    } catch (const std::exception& e) {
        LogFailure("reconnect", e.what());
    }
    it = m_reconnect.find(number);
    if (it == m_reconnect.end()) return;
    long long doubled = 2LL * it->second.interval;
    long long cap = std::max(1, m_secondsPerConnect);
    it->second.interval = static_cast<int>(std::min(doubled, cap));
    ArmBackoff(number, it->second, it->second.interval);
}

// ---- documents with trace lines ----

bool CZudodiVO::ApplyConfig(const std::string& text, bool fromFile) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* root = ParseConfigDocument(text, document);
    if (!root) return false;
    bool result = ApplyConfigDocument(root, fromFile);
    if (!result) return false;
    for (const tinyxml2::XMLElement* access = root->FirstChildElement("AccessDevices"); access;
         access = access->NextSiblingElement("AccessDevices")) {
        unsigned level = 0;
        if (IsOwnAccessDevices(access) &&
            access->QueryUnsignedAttribute("TraceLevel", &level) == tinyxml2::XML_SUCCESS)
            m_traceLevel = static_cast<int>(level);
    }
    if (TraceEnabled()) LogText(25, "name=config,dir=in,xml=" + MaskedTraceText(document));
    return result;
}

void CZudodiVO::ApplyStatus(const std::string& text) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* root = ParseStatusDocument(text, document);
    if (!root) return;
    if (ApplyStatusDocument(root) && TraceEnabled())
        LogText(25, "name=status,dir=in,xml=" + MaskedTraceText(document));
}

}  // namespace qv
