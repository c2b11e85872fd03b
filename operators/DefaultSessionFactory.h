// The session factory used when a device's operator manager is given none: a CVLSession
// without the source id, logged in by the manager. Thread: service thread only.
#pragma once

#include "operators/COperatorManager.h"

namespace qv {

COperatorManager::SessionFactory DefaultSessionFactory();

}  // namespace qv
