// The session factory used when a device's operator manager is given none: a CVLSession
// that logs in at once, without the source id. Thread: service thread only.
#pragma once

#include "operators/COperatorManager.h"

namespace qv {

COperatorManager::SessionFactory DefaultSessionFactory();

}  // namespace qv
