// The plug-in base: queueing on host threads; documents, devices and saves on the service
// thread. The lock guards only the queue and appending a device.
#include "plugin/CAccessCtrlPI.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include <tinyxml2.h>

#include "host/CHeapTrim.h"
#include "host/CXmlWriter.h"
#include "host/HostDocuments.h"
#include "plugin/ConfigFile.h"

namespace qv {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Queues documents arriving on host threads and applies them on the service thread to a list of
// devices, then sends the resulting configuration to the host and saves it to a file. PostConfig
// and PostActions only copy the text, queue it and wake the service thread; parsing happens later,
// in ApplyConfig and ApplyStatus. The saved file goes through the same queue, marked as coming
// from the file. Config elements create, change or delete devices, while status documents hand
// their actions to the devices. A save that failed is remembered and can be tried again.
CAccessCtrlPI::CAccessCtrlPI(HostSink sink, DeviceFactory factory)
    : m_sink(std::move(sink)), m_deviceFactory(std::move(factory)), m_fileOps(&DefaultFileOps()) {}

CAccessCtrlPI::~CAccessCtrlPI() {}

// Only marks the configuration as changed; nothing is built or saved in the notifying device's
// call.
void CAccessCtrlPI::OnNotify() { m_configDirty = true; }

int CAccessCtrlPI::SendToHost(const SHostMessage& message) {
    // Without a sink the message counts as delivered. An exception from the sink becomes -1 so
    // that it does not unwind through the sending code.
    if (!m_sink) return 0;
    try {
        return m_sink(message);
    } catch (...) {
        return -1;
    }
}

// ---- queue (host threads) ----

void CAccessCtrlPI::Enqueue(RequestEntry entry) {
    {
        // The block ends before Wake, so the woken thread can take the queue without waiting for
        // this one to release the lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(entry));
    }
    Wake();
}

std::vector<RequestEntry> CAccessCtrlPI::TakeQueue() {
    std::vector<RequestEntry> taken;
    std::lock_guard<std::mutex> guard(m_lock);
    // Swapping holds the lock only briefly and leaves an empty queue for the host threads; the
    // entries keep the order in which they were queued.
    taken.swap(m_queue);
    return taken;
}

size_t CAccessCtrlPI::QueuedCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

namespace {
// Copies the text so that nothing refers to the host's buffer after the call. Null or empty text
// is dropped silently. A text of exactly kMaxHostDocument bytes is still accepted, and the limit
// is tested before memory is allocated.
bool CopyHostText(const char* text, size_t length, const char* kind, std::string& out) {
    if (!text || length == 0) return false;
    if (length > CAccessCtrlPI::kMaxHostDocument) {
        Log(50, "%s document of %lu bytes dropped: larger than %lu bytes", kind,
            static_cast<unsigned long>(length),
            static_cast<unsigned long>(CAccessCtrlPI::kMaxHostDocument));
        return false;
    }
    // Running out of memory costs only this document; the exception does not reach the host's
    // thread.
    try {
        out.assign(text, length);
    } catch (const std::bad_alloc&) {
        Log(50, "%s document of %lu bytes dropped: out of memory", kind,
            static_cast<unsigned long>(length));
        return false;
    }
    return true;
}
}  // namespace

void CAccessCtrlPI::PostConfig(const char* text, size_t length) {
    RequestEntry entry;
    entry.kind = RequestEntry::kConfig;
    if (!CopyHostText(text, length, "config", entry.text)) return;
    Enqueue(std::move(entry));
}

void CAccessCtrlPI::PostActions(const char* text, size_t length) {
    RequestEntry entry;
    entry.kind = RequestEntry::kActions;
    if (!CopyHostText(text, length, "status", entry.text)) return;
    Enqueue(std::move(entry));
}

void CAccessCtrlPI::LoadConfigFile() {
    RequestEntry entry;
    entry.kind = RequestEntry::kConfig;
    entry.fromFile = true;
    {
        XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        int result = LoadFileWithBackup(document, m_configPath, *m_fileOps);
        if (result != 0) {
            Log(50, "using default config in %s : %d", m_configPath.c_str(), result);
            return;
        }
        entry.text = PrintIndented(document);
    }
    // The file's tree is gone before the worker, woken by the queue, parses the text again:
    // the two trees of a large site never live at once.
    Enqueue(std::move(entry));
}

// ---- devices (service thread) ----

void CAccessCtrlPI::AddDevice(const std::shared_ptr<CDevice>& device) {
    // Duplicate numbers are not checked here; ApplyDeviceElement calls this only after FindDevice
    // has found no device with the number.
    if (!device) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices.push_back(device);
}

void CAccessCtrlPI::RemoveDevice(int number) {
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [number](const std::shared_ptr<CDevice>& d) {
                               return d->GetSettings().Number == number;
                           });
    if (it == m_devices.end()) return;
    // A removed device's last requests (its logouts) still finish: it is pumped until then.
    if ((*it)->HasWorkInFlight()) m_retired.push_back(*it);
    // Comes after the copy into m_retired, because erasing invalidates the iterator and could
    // release the last pointer to a device that still has requests open.
    m_devices.erase(it);
}

std::shared_ptr<CDevice> CAccessCtrlPI::FindDevice(int number) const {
    for (const auto& device : m_devices)
        if (device->GetSettings().Number == number) return device;
    return nullptr;
}

// Gives the lowest unused number from 1 to 256: with 1, 2 and 4 taken it returns 3, and with all
// of them taken 257. Device numbers outside that range are ignored.
int CAccessCtrlPI::FirstFreeNumber() const {
    std::vector<bool> used(258, false);
    for (const auto& device : m_devices) {
        int n = device->GetSettings().Number;
        if (n >= 1 && n <= 256) used[n] = true;
    }
    for (int n = 1; n <= 256; ++n)
        if (!used[n]) return n;
    return 257;
}

// ---- documents from the host (service thread) ----

bool CAccessCtrlPI::IsOwnAccessDevices(const XMLElement* accessDevices) const {
    // A null element, or an ID that is missing or not a number, gives false, so callers may pass
    // the result of FirstChildElement unchecked.
    unsigned id = 0;
    return accessDevices &&
           accessDevices->QueryUnsignedAttribute("ID", &id) == tinyxml2::XML_SUCCESS &&
           id == m_pluginId;
}

namespace {
// Parses a host document; returns its first element or null, with one log line on failure.
// The line never quotes the document: it may carry passwords.
const XMLElement* ParseHostDocument(const std::string& text, XMLDocument& document,
                                    const char* kind) {
    // The element returned from here belongs to the caller's document and must not be used after
    // that document is gone.
    tinyxml2::XMLError result = document.Parse(text.c_str(), text.size());
    if (result != tinyxml2::XML_SUCCESS) {
        Log(50, "%s document dropped: it does not parse (%s, line %d)", kind,
            XMLDocument::ErrorIDToName(result), document.ErrorLineNum());
        return nullptr;
    }
    const XMLElement* root = document.FirstChildElement();
    if (!root) Log(50, "%s document dropped: it has no element", kind);
    return root;
}
}  // namespace

const XMLElement* CAccessCtrlPI::ParseConfigDocument(const std::string& text,
                                                     XMLDocument& document) {
    const XMLElement* root = ParseHostDocument(text, document, "config");
    // Only the presence of Delta is required here; its value is read in ApplyConfigDocument.
    if (root && !root->Attribute("Delta")) {
        Log(50, "config document dropped: its root has no Delta attribute");
        return nullptr;
    }
    return root;
}

const XMLElement* CAccessCtrlPI::ParseStatusDocument(const std::string& text,
                                                     XMLDocument& document) {
    return ParseHostDocument(text, document, "status");
}

bool CAccessCtrlPI::ApplyConfig(const std::string& text, bool fromFile) {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const XMLElement* root = ParseConfigDocument(text, document);
    // A document that was dropped returns false even when it came from the file.
    return root ? ApplyConfigDocument(root, fromFile) : false;
}

void CAccessCtrlPI::ApplyGlobals(const XMLElement* root) {
    // Only the first Server is read. If any level or the attribute is missing, or the value is not
    // an integer, the earlier setting stays.
    const XMLElement* servers = root->FirstChildElement("Servers");
    const XMLElement* server = servers ? servers->FirstChildElement("Server") : nullptr;
    const XMLElement* globals = server ? server->FirstChildElement("Globals") : nullptr;
    int seconds = 0;
    if (!globals ||
        globals->QueryIntAttribute("SecondsPerConnect", &seconds) != tinyxml2::XML_SUCCESS)
        return;
    if (seconds < 1) {
        Log(50, "config: SecondsPerConnect %d is below 1, using 1", seconds);
        seconds = 1;
    }
    m_secondsPerConnect = seconds;
}

bool CAccessCtrlPI::ApplyConfigDocument(const XMLElement* root, bool fromFile) {
    int delta = 0;
    // An unreadable Delta counts as 0, which marks a full document. Globals are taken only from a
    // full one; device elements are handled the same way in both. Devices the document does not
    // mention are left alone, even with Delta 0.
    if (root->QueryIntAttribute("Delta", &delta) != tinyxml2::XML_SUCCESS) delta = 0;
    if (delta == 0) ApplyGlobals(root);
    bool changed = false;
    // The document may hold several AccessDevices blocks; those with another plug-in's ID are
    // passed over.
    for (const XMLElement* access = root->FirstChildElement("AccessDevices"); access;
         access = access->NextSiblingElement("AccessDevices")) {
        if (!IsOwnAccessDevices(access)) continue;
        for (const XMLElement* element = access->FirstChildElement("Device"); element;
             element = element->NextSiblingElement("Device")) {
            if (ApplyDeviceElement(element, fromFile)) changed = true;
        }
    }
    // A document from the file counts as a change even if no device reported one.
    return changed || fromFile;
}

// Returns true when a device was created or removed, or when an existing one reports a change.
// Without a Number the element always means a new device, as the number comes from the free ones.
bool CAccessCtrlPI::ApplyDeviceElement(const XMLElement* element, bool fromFile) {
    int number = 0;
    if (element->Attribute("Number")) {
        if (element->QueryIntAttribute("Number", &number) != tinyxml2::XML_SUCCESS) {
            Log(50, "config: Device element skipped, its Number is not an integer");
            return false;
        }
    } else {
        number = FirstFreeNumber();
        // Refuses both 256 and 257 from FirstFreeNumber, so automatic numbers run from 1 to 255.
        if (number >= 256) return false;
    }
    if (std::shared_ptr<CDevice> device = FindDevice(number)) {
        const char* address = element->Attribute("ipAddress");
        int remove = 0;
        if (element->QueryIntAttribute("Delete", &remove) != tinyxml2::XML_SUCCESS) remove = 0;
        // An ipAddress that is present but empty deletes the device, whereas a missing one does
        // not. A Delete that is not an integer counts as 0.
        if ((address && !*address) || remove != 0) {
            // Remove comes first because RemoveDevice then checks for work in flight: the device's
            // last requests must already be under way for it to be kept until they finish.
            device->Remove();
            RemoveDevice(number);
            return true;
        }
        return device->ApplyConfig(element, fromFile);
    }
    if (number > 255) return false;
    std::shared_ptr<CDevice> device;
    // The lock gives null, without throwing, when no shared_ptr owns this object; no device is
    // then made, since it would have no observer to notify.
    std::shared_ptr<IEventObserver> self = weak_from_this().lock();
    if (m_deviceFactory && self) device = m_deviceFactory(number, self);
    if (!device) {
        Log(75, "config: could not create device %d", number);
        return false;
    }
    // Configured before it is added, so the list does not hold a device without its settings. The
    // result is not needed, because a new device counts as a change anyway.
    device->ApplyConfig(element, fromFile);
    AddDevice(device);
    // A new device must reach the file even if it never connects.
    return true;
}

bool CAccessCtrlPI::ApplyStatusDocument(const XMLElement* root) {
    // Unlike a config document, only the first AccessDevices block is looked at.
    const XMLElement* access = root->FirstChildElement("AccessDevices");
    if (!IsOwnAccessDevices(access)) return false;
    const XMLElement* first = access->FirstChildElement("Device");
    // The loop runs over a copy, so it stays valid and the devices stay alive even if an action
    // changes m_devices. Each device gets the same first Device element, which is null when the
    // block has none.
    std::vector<std::shared_ptr<CDevice>> devices(m_devices);
    for (const auto& device : devices) device->PerformActions(first);
    Wake();
    return true;
}

void CAccessCtrlPI::ApplyStatus(const std::string& text) {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (const XMLElement* root = ParseStatusDocument(text, document)) ApplyStatusDocument(root);
}

// ---- documents to the host ----

void CAccessCtrlPI::SendDescription() {
    XMLDocument document;
    XMLElement* modules = NewHostRoot(document, EHostFrame::kConfiguration)->InsertNewChildElement("Modules");
    XMLElement* module = modules->InsertNewChildElement("Module");
    module->SetAttribute("Name", m_name.c_str());
    module->SetAttribute("ID", m_pluginId);
    module->SetAttribute("Version", m_version.c_str());
    SendDocument(document, kCategoryConfig);
}

void CAccessCtrlPI::WriteConfigDocument(CXmlWriter& out) {
    OpenHostRoot(out, EHostFrame::kConfiguration);
    OpenAccessDevices(out, m_pluginId);
    out.Attribute("Description", m_description);
    out.Attribute("RequireSecondLogin", m_requireSecondLogin ? "1" : "0");
    out.Attribute("RequireAccessCode", m_requireAccessCode ? "1" : "0");
    out.Attribute("ReadonlyLabels", m_readonlyLabels ? "1" : "0");
    out.Attribute("SupportsEventMeta", m_supportsEventMeta ? "1" : "0");
    out.Attribute("SupportsHealthEvent", m_supportsHealthEvent ? "1" : "0");
    for (const auto& device : m_devices) device->WriteConfig(out);
    out.CloseElement();
    out.CloseElement();
}

namespace {
const char* const kConfigTracePrefix = "name=config,dir=out,xml=";
}  // namespace

// The document is written out once to measure it, then once for the host (and the trace
// line) and once for the file, each into a text of exactly its size; the host's text is gone
// before the file's is written, so one form is held at a time and no tree at all.
int CAccessCtrlPI::SaveConfig() {
    CXmlWriter measure((SXmlTexts()));
    WriteConfigDocument(measure);
    {
        std::string compact, trace;
        compact.reserve(measure.CompactSize());
        SXmlTexts texts;
        texts.compact = &compact;
        if (TraceEnabled()) {
            trace.reserve(std::strlen(kConfigTracePrefix) + measure.TraceSize());
            trace = kConfigTracePrefix;
            texts.trace = &trace;
        }
        CXmlWriter out(texts);
        WriteConfigDocument(out);
        if (texts.trace) LogText(25, trace);
        SendDocumentText(compact, kCategoryConfig);
    }
    int result = SaveConfigFile(measure.IndentedSize());
    if (result != 0) Log(75, "Error saving config file %s : %d", m_configPath.c_str(), result);
    m_saveFailed = result != 0;
    if (measure.CompactSize() >= kLargeConfigText) TrimFreedMemory();
    return result;
}

int CAccessCtrlPI::SaveConfigFile(size_t size) {
    std::string text;
    text.reserve(size);
    SXmlTexts texts;
    texts.indented = &text;
    CXmlWriter out(texts);
    WriteConfigDocument(out);
    return SafeSaveFile(text, m_configPath, nullptr, *m_fileOps);
}

int CAccessCtrlPI::RetryFailedSave() {
    if (!m_saveFailed) return 0;
    CXmlWriter measure((SXmlTexts()));
    WriteConfigDocument(measure);
    int result = SaveConfigFile(measure.IndentedSize());
    if (result == 0) {
        m_saveFailed = false;
        Log(50, "saved config file %s after an earlier failure", m_configPath.c_str());
    }
    return result;
}

}  // namespace qv
