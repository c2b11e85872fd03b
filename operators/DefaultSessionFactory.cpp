// The default operator session: a CVLSession over the device's client. Kept apart from the
// manager so that tests with a factory of their own link without the session implementation.
// Thread: service thread only.
#include "operators/DefaultSessionFactory.h"

#include "service/CVLSession.h"

namespace qv {

COperatorManager::SessionFactory DefaultSessionFactory(CVLSession::LogoutSender sender) {
    return [sender](const std::shared_ptr<IHttp>& client, const std::string& username,
                    const std::string& password) -> std::shared_ptr<ISession> {
        std::shared_ptr<CVLSession> session = std::make_shared<CVLSession>(client, username, password, false);
        session->SetLogoutSender(sender);
        return session;
    };
}

}  // namespace qv
