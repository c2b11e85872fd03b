// The plug-in base: host request queue, device list, host documents, configuration save.
// Host threads only queue (under the lock) and wake; everything else runs on the service thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/CDevice.h"
#include "host/HostLink.h"
#include "plugin/DeviceFactory.h"
#include "plugin/FileOps.h"

namespace tinyxml2 { class XMLDocument; class XMLElement; }

namespace qv {

// One document from the host waiting for the worker: a configuration document, or an
// action document (the host's Write).
struct RequestEntry {
    enum Kind { kConfig, kActions };
    Kind kind = kConfig;
    bool fromFile = false;
    std::string text;
};

class CAccessCtrlPI : public std::enable_shared_from_this<CAccessCtrlPI>,
                      public virtual IEventObserver,
                      public IHostLink {
public:
    // Where the plug-in's messages go: the record layer wraps the host's callback in one.
    typedef std::function<int(const SHostMessage&)> HostSink;

    // Documents from the host above this size are dropped. It lies far above anything the
    // plug-in writes itself, and the configuration file is never held to it.
    static const size_t kMaxHostDocument = 64u * 1024u * 1024u;

    explicit CAccessCtrlPI(HostSink sink, DeviceFactory factory = DeviceFactory());
    void OnNotify() override;
    virtual ~CAccessCtrlPI();

    virtual void LoadConfigFile();
    virtual void PostConfig(const char* text, size_t length);
    virtual void PostActions(const char* text, size_t length);
    virtual void Run() {}
    virtual void Shutdown() {}
    void Wake() override {}
    virtual void RemoveDevice(int number);
    virtual void GlobalInit() {}
    virtual void GlobalCleanup() {}
    virtual bool ApplyConfig(const std::string& text, bool fromFile);
    virtual void ApplyStatus(const std::string& text);
    virtual void AddDevice(const std::shared_ptr<CDevice>& device);

    int FirstFreeNumber() const;
    void SendDescription();
    // Writes the configuration document out, traces it, sends it to the host and saves it;
    // after a large document gives the freed memory back (TrimFreedMemory). Returns the
    // save's result code (0 = saved).
    int SaveConfig();
    // After a failed save: writes the current configuration to the file again (without
    // sending it to the host). Returns the result code; 0 also when nothing was pending.
    int RetryFailedSave();
    bool SaveFailed() const { return m_saveFailed; }
    // The configuration document to the host, written into out: the declaration, Orlin,
    // the plug-in's AccessDevices with its capability flags and every device's element.
    void WriteConfigDocument(CXmlWriter& out);
    // Documents whose compact text is at least this long are large: the save that wrote one
    // is followed by a trim (about 1,000 components).
    static const size_t kLargeConfigText = 256u * 1024u;

    // IHostLink
    int SendToHost(const SHostMessage& message) override;
    int GetTraceLevel() const override { return m_traceLevel; }
    void SetTraceLevel(int level) override { m_traceLevel = level; }

    // Registration block copied to the host by Load.
    uint32_t PluginId() const { return m_pluginId; }
    uint32_t TypeWord1() const { return m_typeWord1; }
    uint32_t TypeWord2() const { return m_typeWord2; }
    uint8_t RegistrationFlag() const { return m_registrationFlag; }
    const std::string& Name() const { return m_name; }
    const std::string& Version() const { return m_version; }
    const std::string& ConfigPath() const { return m_configPath; }

    const std::vector<std::shared_ptr<CDevice>>& Devices() const { return m_devices; }
    int SecondsPerConnect() const { return m_secondsPerConnect; }
    bool ConfigDirty() const { return m_configDirty; }
    size_t QueuedCount();

    // The file system the configuration is saved through (tests make steps of it fail).
    void SetFileOps(IFileOps* ops) { m_fileOps = ops ? ops : &DefaultFileOps(); }

protected:
    // Parse a host document; on failure log one line (never quoting the text) and return null.
    const tinyxml2::XMLElement* ParseConfigDocument(const std::string& text,
                                                    tinyxml2::XMLDocument& document);
    const tinyxml2::XMLElement* ParseStatusDocument(const std::string& text,
                                                    tinyxml2::XMLDocument& document);
    bool ApplyConfigDocument(const tinyxml2::XMLElement* root, bool fromFile);
    // Returns whether the document's first AccessDevices is this plug-in's.
    bool ApplyStatusDocument(const tinyxml2::XMLElement* root);
    bool IsOwnAccessDevices(const tinyxml2::XMLElement* accessDevices) const;
    bool TraceEnabled() const { return m_traceLevel <= 25; }

    void Enqueue(RequestEntry entry);
    std::vector<RequestEntry> TakeQueue();

    uint32_t m_pluginId = 0;
    uint32_t m_typeWord1 = 0;
    uint32_t m_typeWord2 = 0;
    uint8_t m_registrationFlag = 0;
    uint8_t m_requireSecondLogin = 0;
    uint8_t m_requireAccessCode = 0;
    uint8_t m_readonlyLabels = 0;
    uint8_t m_supportsEventMeta = 0;
    uint8_t m_supportsHealthEvent = 0;
    std::string m_name;
    std::string m_description;
    std::string m_configPath;
    std::string m_version;
    HostSink m_sink;
    DeviceFactory m_deviceFactory;
    std::vector<std::shared_ptr<CDevice>> m_devices;
    // Devices that left the list with requests still in flight; pumped until they are done.
    std::vector<std::shared_ptr<CDevice>> m_retired;
    std::vector<RequestEntry> m_queue;
    int m_secondsPerConnect = 300;
    bool m_configDirty = false;
    bool m_saveFailed = false;
    IFileOps* m_fileOps;
    std::mutex m_lock;
    std::atomic<int> m_traceLevel{101};

private:
    void ApplyGlobals(const tinyxml2::XMLElement* root);
    bool ApplyDeviceElement(const tinyxml2::XMLElement* element, bool fromFile);
    // The file's form of the configuration document, saved; size: its length, measured.
    int SaveConfigFile(size_t size);
    std::shared_ptr<CDevice> FindDevice(int number) const;
};

}  // namespace qv
