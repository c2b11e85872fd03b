// The plug-in's view of one configured access-control server. Thread: service thread.
#pragma once

#include <string>

#include "device/DeviceSettings.h"
#include "host/CEventGen.h"
#include "host/CXmlWriter.h"

namespace tinyxml2 { class XMLElement; }

namespace qv {

class CDevice : public CEventGen {
public:
    explicit CDevice(int number);
    virtual ~CDevice();

    // Starts a connect, unless one is under way or the device is connected.
    virtual void Connect() = 0;
    virtual void Stop() = 0;
    // The plug-in closes: the device stops for good (nothing waits for a new connection).
    virtual void Close() { Stop(); }
    // The host deleted the device: it stops, and nothing more of it reaches the host.
    virtual void Remove() { Stop(); }
    // The device's configuration element, written as the next child of the open
    // "AccessDevices" element.
    virtual void WriteConfig(CXmlWriter& out) = 0;
    virtual void ReportStatus(int state) = 0;
    // Returns whether the configuration must be saved.
    virtual bool ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) = 0;
    virtual void PollEvents() = 0;
    virtual void PerformActions(const tinyxml2::XMLElement* firstDevice) = 0;
    virtual bool IsEnabled() const { return m_settings.Enabled; }
    virtual int GetState() const { return m_state; }
    virtual int GetErrorCode() const { return m_errorCode; }
    virtual const std::string& GetErrorText() const { return m_errorText; }
    virtual const DeviceSettings& GetSettings() const { return m_settings; }
    // Gives the device's transport a turn (every pump period) without waiting for its
    // sockets; nothing without a transport.
    virtual void PumpTransport() {}
    // Requests still in flight (after Stop: its logouts); a removed device is pumped until
    // none is left.
    virtual bool HasWorkInFlight() const { return false; }

protected:
    // The error fields: a status code and its text from the status table, or the code and a
    // text of its own (a transfer's or the service's, which the log lines carry).
    void SetError(int code);
    void SetError(int code, const std::string& text);

    int m_state = 1;
    int m_errorCode = 0;
    std::string m_errorText;
    DeviceSettings m_settings;
};

}  // namespace qv
