// The text of a failed transfer for a log line or a status text: the transport's detail
// when it has one ("HTTP status 502", "reply larger than N bytes", libcurl's message naming
// the address), else libcurl's text for the result. Thread: any.
#pragma once

#include <string>

#include "service/HttpAwait.h"
#include "service/IHttp.h"

namespace qv {

std::string TransferFailureText(int result, const std::string& detail);
// A reply awaited with Request().
std::string TransferFailureText(const SHttpReply& reply);
// From a request's handler, while it runs (the transport's detail is readable only then).
std::string TransferFailureText(const IHttp& http, int result);

}  // namespace qv
