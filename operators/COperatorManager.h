// Host operators acting under their own service login, one manager per device.
// Thread: service thread; logins and list requests resume from the transport pump.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/CModule.h"
#include "service/Task.h"

namespace tinyxml2 { class XMLElement; class XMLDocument; }

namespace qv {

class IHttp;
class ISession;
class CVLOperator;

class COperatorManager {
public:
    // Makes an operator's own session (not yet logged in); the default makes a CVLSession
    // with source id false. Tests inject their own.
    typedef std::function<std::shared_ptr<ISession>(const std::shared_ptr<IHttp>& client,
                                                    const std::string& username,
                                                    const std::string& password)> SessionFactory;

    explicit COperatorManager(int deviceNumber, SessionFactory factory = SessionFactory());
    ~COperatorManager();

    // 3 when the actions may run, with the session key to use; otherwise the status.
    // The element and the out texts must outlive the task.
    Task<int> HandleOperator(const tinyxml2::XMLElement* operatorElement, std::shared_ptr<IHttp> client,
                             std::shared_ptr<ISession> mainSession, ComponentList components,
                             std::string& outId, std::string& outSessionKey);
    void ReportOperatorStatus(const std::string& id);
    void ReportOperatorActionResult(const std::string& id, int componentId, int errorCode);
    // The same for an action the device accepted and gave up (not sent in time, or its
    // request abandoned): sent for any id the host gave, bound to a login or not (the login
    // may have ended with the connection the action waited for).
    void ReportActionGivenUp(const std::string& id, int componentId, int errorCode);
    // Device stopped: drops every login, reports each bound id as "Connected" 1.
    void ResetOperators();
    // Event code 457: re-check the operator with that service operator id.
    Task<void> CheckOperatorSession(std::string serviceOperatorId);
    // A re-check of that id is asked for: false when one is already waiting to start (a
    // burst of rows about one operator costs one check). The check's start clears it.
    bool QueueCheck(const std::string& serviceOperatorId) { return m_checksQueued.insert(serviceOperatorId).second; }
    void CheckStarts(const std::string& serviceOperatorId) { m_checksQueued.erase(serviceOperatorId); }
    // The service said the session of the operator bound to this host id is unknown (-7 on
    // an action): that login is dropped, as a failed re-check drops it, and its ids are
    // reported; the next request with credentials logs in again.
    void DropLoginOf(const std::string& id);

    size_t OperatorCount() const { return m_operators.size(); }

private:
    typedef std::shared_ptr<CVLOperator> OperatorPtr;

    Task<int> LoginOperator(std::string id, std::string username, std::string password,
                            const ComponentList& components, std::string& outSessionKey);
    Task<int> CreateOperator(std::string id, std::string username, std::string password,
                             const ComponentList& components, std::string& outSessionKey);
    // Unbinds the id; an operator left without ids leaves the list (and logs out).
    void DetachId(const OperatorPtr& op, const std::string& id);
    // Takes the operator out (its own session logs out) and reports each of its ids.
    void Drop(OperatorPtr op);
    void Remove(const OperatorPtr& op);
    OperatorPtr FindById(const std::string& id) const;
    OperatorPtr FindByUsername(const std::string& username) const;
    // Takes the device's current client and session; logins made over a client or a device
    // session that is no longer the device's own are dropped.
    void Adopt(const std::shared_ptr<IHttp>& client, const std::shared_ptr<ISession>& mainSession);
    // The status document's frame down to its "Operator" element, which is returned.
    tinyxml2::XMLElement* OperatorElement(tinyxml2::XMLDocument& doc, const std::string& id) const;
    void SendOperatorDocument(const tinyxml2::XMLDocument& doc);

    int m_deviceNumber;
    SessionFactory m_factory;
    std::shared_ptr<IHttp> m_client;
    std::shared_ptr<ISession> m_mainSession;
    std::vector<std::shared_ptr<CVLOperator>> m_operators;
    // The id whose request was just refused for a password that does not match a login
    // already made; it is bound to nothing, so its report carries the refusal instead.
    std::string m_refusedId;
    std::set<std::string> m_checksQueued;  // re-checks asked for and not yet started
};

}  // namespace qv
