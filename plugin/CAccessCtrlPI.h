// The plug-in base: host request queue, worker, device list, host documents.
// Host threads only queue (under the lock) and wake; everything else runs on the service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/CDevice.h"
#include "plugin/HostLink.h"

namespace qv {

struct RequestEntry {
    enum Kind { kConfig, kStatus };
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

    explicit CAccessCtrlPI(HostSink sink);
    void OnNotify() override;
    virtual ~CAccessCtrlPI();

    virtual void LoadConfigFile();
    virtual void PostConfig(const char* text, size_t length);
    virtual void PostStatus(const char* text, size_t length);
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

    // IHostLink
    int SendToHost(const SHostMessage& message) override;
    int GetTraceLevel() const override { return m_traceLevel; }
    void SetTraceLevel(int level) override { m_traceLevel = level; }

    // Registration block copied to the host by Load.
    uint32_t PluginId() const { return m_pluginId; }
    uint32_t TypeWord1() const { return m_typeWord1; }
    uint32_t TypeWord2() const { return m_typeWord2; }
    uint8_t RegistrationFlag() const { return m_registrationFlag; }

    const std::vector<std::shared_ptr<CDevice>>& Devices() const { return m_devices; }
    int SecondsPerConnect() const { return m_secondsPerConnect; }

protected:
    uint32_t m_pluginId = 0;
    uint32_t m_typeWord1 = 0;
    uint32_t m_typeWord2 = 0;
    uint32_t m_registrationWords[6] = {0, 0, 0, 0, 0, 0};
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
    std::vector<std::shared_ptr<CDevice>> m_devices;
    std::vector<RequestEntry> m_queue;
    int m_secondsPerConnect = 300;
    bool m_configDirty = false;
    std::mutex m_lock;
    std::atomic<int> m_traceLevel{101};
};

}  // namespace qv
