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

// Write sink (data appended, at most limit bytes) or read source of a PUT (offset counts
// the bytes already handed over).
struct STransferBuffer {
    uint32_t offset = 0;
    std::string data;
    size_t limit = 0;        // 0: no cap
    bool overflow = false;   // a block was refused because the cap was reached
};

namespace ccb {

struct SAsyncRequest {
    CURL* easy = nullptr;    // owned until completion or destruction of the client
    AsyncHandler handler;
    STransferBuffer response;
    STransferBuffer source;  // a PUT's body
    struct curl_slist* headers = nullptr;  // a PUT's header list, owned
    std::string url;         // also the key of the duplicate rule
    std::string context;     // handed back unchanged to the handler
    bool keepOnStop = false;
    char errorText[256] = {0};  // libcurl's detailed message (CURL_ERROR_SIZE)
};

}  // namespace ccb
}  // namespace qv
