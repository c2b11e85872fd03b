// The last states reply of one polling group whose hand-out changed nothing, kept to know
// the replies that repeat it. A service that answers every listed component on every poll
// sends the same bytes again and again but for the status id of the first row; such a reply
// changes nothing either, as long as nothing changed on the device since (a row, an action,
// a setting, a re-read: the device's change mark), and is then neither read nor handed out.
// The comparison is of the bytes, not of a hash: a reply that differs anywhere else is read.
// Thread: service thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/ServiceReplies.h"

namespace qv {

class CStatesRepeat {
public:
    // A reply as it may be kept: its text and where its status id is in it.
    struct SReply {
        std::string body;
        size_t idAt = 0;
        size_t idLength = 0;
        bool usable = false;  // the first row is the status row alone, in the usual spelling
    };

    // What of body can be kept: rows are its reading, which must agree with the spelling
    // found (the status row first, with the status id found and no other key).
    static SReply Offer(const std::string& body, const DataRows& rows);

    // The hand-out of reply has ended; quiet: it changed nothing; mark: the device's change
    // mark then. A reply that changed something is not kept: the next one is read.
    void HandedOut(SReply reply, bool quiet, uint64_t mark);
    // True when body is the kept reply but for its status id (then in statusId) and the
    // device's change mark is the one it was kept at.
    bool Repeats(const std::string& body, uint64_t mark, std::string& statusId) const;
    void Forget() { m_kept = SReply(); }

private:
    // Where the status id of the service's usual first row is in body: false when body does
    // not begin its rows with it.
    static bool FindStatusId(const std::string& body, size_t& at, size_t& length);

    SReply m_kept;
    uint64_t m_mark = 0;
};

}  // namespace qv
