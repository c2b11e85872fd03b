// The text of a failed transfer. Thread: any.
#include "service/TransferFailure.h"

namespace qv {

std::string TransferFailureText(int result, const std::string& detail) {
    return detail.empty() ? std::string(TransferErrorText(result)) : detail;
}

std::string TransferFailureText(const SHttpReply& reply) { return TransferFailureText(reply.result, reply.detail); }

std::string TransferFailureText(const IHttp& http, int result) {
    return TransferFailureText(result, http.GetLastErrorDetail());
}

}  // namespace qv
