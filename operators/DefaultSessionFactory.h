// The session factory used when a device's operator manager is given none: a CVLSession
// without the source id, logged in by the manager. Thread: service thread only.
#pragma once

#include "operators/COperatorManager.h"
#include "service/CVLSession.h"

namespace qv {

// sender: what the sessions log out through (none: each sends its own logout).
COperatorManager::SessionFactory DefaultSessionFactory(CVLSession::LogoutSender sender = CVLSession::LogoutSender());

}  // namespace qv
