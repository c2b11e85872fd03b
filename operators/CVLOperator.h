// "CVL" marks the classes of the one server kind spoken to, the "TessaroService" web service.
// One host operator's login to the web service: its own session, or the device's session
// when the operator is the device's own service user; the host ids bound to it and the
// components it may act on. Thread: service thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/CModule.h"
#include "service/StatusCodes.h"
#include "service/Task.h"

namespace qv {

class IHttp;
class ISession;

class CVLOperator {
public:
    // An operator with a session of its own (already made, and logged in or refused).
    // Status 3 when the session logged in, otherwise the session's status.
    CVLOperator(const std::string& username, const std::string& password, std::shared_ptr<IHttp> client,
                std::shared_ptr<ISession> session, const ComponentList& components);
    // The device's own service user: uses the device's session; status 3 with every
    // component permitted when the password matches that session's, otherwise -4.
    static std::shared_ptr<CVLOperator> MakeDeviceUser(const std::string& password,
                                                       std::shared_ptr<IHttp> client,
                                                       std::shared_ptr<ISession> mainSession,
                                                       const ComponentList& components);
    CVLOperator(const CVLOperator&) = delete;
    CVLOperator& operator=(const CVLOperator&) = delete;

    int Status() const { return m_status; }
    bool IsLoggedIn() const { return m_status == kConnected; }
    bool IsDeviceUser() const { return m_deviceUser; }
    const std::string& Username() const { return m_username; }
    const std::shared_ptr<IHttp>& Client() const { return m_client; }
    const std::shared_ptr<ISession>& Session() const { return m_session; }
    // The session's user name, password, key and service operator id (empty without a session).
    const std::string& SessionUsername() const;
    const std::string& SessionPassword() const;
    const std::string& SessionKey() const;
    const std::string& ServiceOperatorId() const;

    const std::vector<std::string>& Ids() const { return m_ids; }
    bool HasId(const std::string& id) const;
    // Appends the id unless it is already bound.
    void AddId(const std::string& id);
    // Removes the first entry equal to id; the rest keep their order.
    void RemoveId(const std::string& id);

    const std::vector<int>& Permitted() const { return m_permitted; }
    // Reads the inputs, relays and doors this operator's user may see; a list that cannot
    // be fetched is logged and leaves fewer components permitted.
    Task<void> LoadPermittedComponents();
    // One list: each entry's "ID" names a component of the type by its service device id;
    // an input (1) may also be a REX input (3); a door (5) also permits the lock and the
    // reader of the same device id.
    Task<bool> LoadComponentList(std::string path, const char* elementName, int type);
    // True while the service still knows this session: it answers with a fault that is
    // not an invalid session.
    Task<bool> QueryOperatorInfo() const;

private:
    CVLOperator(std::shared_ptr<IHttp> client, std::shared_ptr<ISession> session,
                const ComponentList& components);
    void Permit(const std::string& deviceId, int type);

    std::string m_username;
    std::string m_password;
    std::vector<std::string> m_ids;
    std::vector<int> m_permitted;
    int m_status = kNotConnected;
    bool m_deviceUser = false;
    ComponentList m_components;
    std::shared_ptr<IHttp> m_client;
    std::shared_ptr<ISession> m_session;
};

}  // namespace qv
