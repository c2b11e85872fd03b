// One configured access-control server: settings, connection lifecycle, component
// discovery, event and state polling, host actions. Thread: service thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "components/CModule.h"
#include "device/CDevice.h"

namespace qv {

class IHttp;
class ISession;
class COperatorManager;

class CVLDevice : public CDevice, public std::enable_shared_from_this<CVLDevice> {
public:
    // Makes the HTTP client for (ipAddress, Port); the default makes a CCurlHttp.
    typedef std::function<std::shared_ptr<IHttp>(const std::string& host, const std::string& port)>
        TransportFactory;

    // Creates a device and makes observer its first observer (the plug-in).
    static std::shared_ptr<CVLDevice> Create(int number,
                                             const std::shared_ptr<IEventObserver>& observer,
                                             TransportFactory factory = TransportFactory());

    CVLDevice(int number, TransportFactory factory);
    ~CVLDevice() override;

    // CDevice
    void OnNotify() override;
    void Connect() override;
    void Stop() override;
    void WriteConfig(tinyxml2::XMLElement* parent) override;
    void ReportStatus(int state) override;
    bool ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) override;
    void PollEvents() override;
    void PerformActions(const tinyxml2::XMLElement* firstDevice) override;
    void PumpTransport() override;

    // Discovery (true when the reply held at least one entry of its kind).
    bool ListInputs();
    bool ListRelays();
    bool ListDoors();
    void MarkStale(int type);
    void SweepStale(int type);

    // Reply handlers of the non-blocking requests.
    void OnIdentityReply(const std::string& body, const std::string& context, int result);
    void OnEventsReply(const std::string& body, const std::string& context, int result);
    void OnStatesReply(const std::string& body, const std::string& context, int result);

    const ComponentList& Components() const { return m_components; }
    const std::map<std::string, std::string>& StatusGroups() const { return m_statusGroups; }
    const std::shared_ptr<IHttp>& Transport() const { return m_transport; }
    const std::shared_ptr<ISession>& Session() const { return m_session; }
    COperatorManager& Operators() { return *m_operators; }

private:
    // Stores the connection settings of a Device element; true when one of them changed.
    bool ApplySettings(const tinyxml2::XMLElement* device);
    // One "Input" child of a Device element: passed to its component or creates one.
    bool ApplyComponentConfig(const tinyxml2::XMLElement* element);
    std::shared_ptr<IEventObserver> SelfObserver();

    TransportFactory m_transportFactory;
    int m_highestComponentNumber = 0;
    bool m_componentChanged = false;
    std::map<std::string, std::string> m_statusGroups;
    std::shared_ptr<ISession> m_session;
    std::shared_ptr<IHttp> m_transport;
    ComponentList m_components;
    std::unique_ptr<COperatorManager> m_operators;
};

}  // namespace qv
