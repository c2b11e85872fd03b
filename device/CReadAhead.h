// Reads of one discovery that do not depend on each other (the lists, the settings records
// of the components they name) go out ahead of their turn, at most `window` at a time, in
// the order they are asked for; each reply waits until its reader takes it, so the replies
// are applied in the same order as when they are read one at a time. A server sees at most
// `window` of these requests at once, and at most `window` replies are ahead of the reader,
// in flight and in: a large site's records are never all held at once. Thread: service
// thread only.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/Task.h"

namespace qv {

class CReadAhead {
public:
    CReadAhead(std::shared_ptr<IHttp> transport, size_t window);
    ~CReadAhead();
    CReadAhead(const CReadAhead&) = delete;
    CReadAhead& operator=(const CReadAhead&) = delete;

    // Queues a GET of the path; it goes out as soon as fewer than window are in flight.
    // maxReplyBytes: the limit of the request's kind (service/ReplyLimits.h).
    void Ask(const std::string& path, size_t maxReplyBytes = 0);
    // The reply of the path (the oldest one asked for it): at once when it is in, or once it
    // comes. A path not asked for is asked for now, ahead of the others.
    Task<SHttpReply> Take(std::string path, size_t maxReplyBytes = 0);

    size_t InFlight() const;
    size_t Waiting() const;

private:
    struct SState;
    std::shared_ptr<SState> m_state;
};

}  // namespace qv
