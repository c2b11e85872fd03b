// Plain records of the libcurl transport: the transfer buffer and one non-blocking request.
// Thread: service thread only, like the client that owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/IHttp.h"

typedef void CURL;
struct curl_slist;

namespace qv {

class CCurlHttp;
class CReplyBudget;

// Why a reply's block was refused.
enum class EReplyRefused { None, Limit, Budget };

// Write sink (data appended, at most limit bytes, its memory taken from the budget) or read
// source of a PUT (offset counts the bytes already handed over).
struct STransferBuffer {
    uint32_t offset = 0;
    std::string data;
    size_t limit = 0;                 // 0: no cap
    EReplyRefused refused = EReplyRefused::None;
    CReplyBudget* budget = nullptr;   // none: the memory is not counted
    size_t charged = 0;               // bytes of the budget the buffer holds
    CURL* easy = nullptr;             // the transfer, asked for the announced length
};

namespace ccb {

struct SAsyncRequest {
    CURL* easy = nullptr;    // owned until completion or destruction of the client
    CCurlHttp* client = nullptr;
    AsyncHandler handler;
    STransferBuffer response;
    STransferBuffer source;  // a PUT's body
    struct curl_slist* headers = nullptr;  // a PUT's header list, owned
    std::string url;         // also the key of the duplicate rule
    std::string context;     // handed back unchanged to the handler
    bool keepOnStop = false;
    bool patientReply = false;  // SHttpRequest::patientReply
    bool finished = false;   // libcurl reported the transfer done
    bool delivered = false;  // a failed one: its request had reached the server's end
    int result = 0;          // its transfer result, once finished
    char errorText[256] = {0};  // libcurl's detailed message (CURL_ERROR_SIZE)
};

}  // namespace ccb
}  // namespace qv
