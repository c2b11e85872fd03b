// Reads ahead of their turn, within a window. Thread: service thread only.
#include "device/CReadAhead.h"

#include <utility>

namespace qv {

namespace {

// One read: asked for, in flight, or in, and the task waiting for it.
struct SRead {
    std::string path;
    size_t maxReplyBytes = 0;
    bool started = false;
    bool done = false;
    bool held = false;  // in, and counted among the held replies until taken
    SHttpReply reply;
    std::coroutine_handle<> waiting;
};
typedef std::shared_ptr<SRead> ReadPtr;

}  // namespace

struct CReadAhead::SState : std::enable_shared_from_this<CReadAhead::SState> {
    std::shared_ptr<IHttp> transport;
    size_t window = 1;
    size_t inFlight = 0;
    size_t held = 0;                            // replies in and not yet taken
    std::deque<ReadPtr> queued;                 // not yet started, in the order asked
    std::multimap<std::string, ReadPtr> reads;  // every read not yet taken, by path

    void StartQueued() {
        // Replies held count too: a reader that waits for a slow read never has more than
        // the window of replies ahead of it, in flight and in.
        while (inFlight + held < window && !queued.empty()) {
            ReadPtr read = queued.front();
            queued.pop_front();
            Start(read);
        }
    }

    void Start(const ReadPtr& read) {
        read->started = true;
        std::weak_ptr<SState> weak = shared_from_this();
        std::weak_ptr<SRead> weakRead = read;
        IHttp* http = transport.get();
        AsyncHandler handler = [weak, weakRead, http](std::string& body, const std::string&, int result) {
            std::shared_ptr<SState> state = weak.lock();
            if (!state) return;  // the discovery is over
            --state->inFlight;
            if (std::shared_ptr<SRead> done = weakRead.lock()) {
                if (!done->waiting) {  // its reader takes it later
                    done->held = true;
                    ++state->held;
                }
                done->done = true;
                FillReply(done->reply, *http, body, result);
            }
            state->StartQueued();
            if (std::shared_ptr<SRead> done = weakRead.lock())
                if (done->waiting) std::exchange(done->waiting, nullptr).resume();
        };
        bool sent = transport && transport->Send(GetRequest(read->path, read->maxReplyBytes), std::move(handler));
        if (sent) {
            ++inFlight;
            return;
        }
        read->done = true;
        read->reply.result = kTransferNotStarted;
    }
};

CReadAhead::CReadAhead(std::shared_ptr<IHttp> transport, size_t window) : m_state(std::make_shared<SState>()) {
    m_state->transport = std::move(transport);
    m_state->window = window == 0 ? 1 : window;
}

CReadAhead::~CReadAhead() {
    // Replies still to come find nobody: their requests end by themselves.
    for (auto& entry : m_state->reads) entry.second->waiting = nullptr;
}

void CReadAhead::Ask(const std::string& path, size_t maxReplyBytes) {
    ReadPtr read = std::make_shared<SRead>();
    read->path = path;
    read->maxReplyBytes = maxReplyBytes;
    m_state->reads.emplace(path, read);
    m_state->queued.push_back(read);
    m_state->StartQueued();
}

Task<SHttpReply> CReadAhead::Take(std::string path, size_t maxReplyBytes) {
    std::shared_ptr<SState> state = m_state;
    auto found = state->reads.find(path);
    if (found == state->reads.end()) {
        // Not planned: asked for now, ahead of what waits.
        ReadPtr read = std::make_shared<SRead>();
        read->path = path;
        read->maxReplyBytes = maxReplyBytes;
        found = state->reads.emplace(path, read);
    }
    ReadPtr read = found->second;
    state->reads.erase(found);
    if (read->held) {
        read->held = false;
        --state->held;  // taken: room for the next read
        state->StartQueued();
    }
    if (!read->started) {
        // Its turn came before the window reached it: it goes now, whatever is held.
        for (auto it = state->queued.begin(); it != state->queued.end(); ++it)
            if (*it == read) {
                state->queued.erase(it);
                break;
            }
        state->Start(read);
    }
    if (!read->done) {
        struct SAwaiter {
            SRead& read;
            bool await_ready() const { return read.done; }
            void await_suspend(std::coroutine_handle<> waiting) { read.waiting = waiting; }
            void await_resume() {}
            ~SAwaiter() { read.waiting = nullptr; }
        };
        co_await SAwaiter{*read};
    }
    co_return std::move(read->reply);
}

size_t CReadAhead::InFlight() const { return m_state->inFlight; }

size_t CReadAhead::Waiting() const { return m_state->queued.size(); }

}  // namespace qv
