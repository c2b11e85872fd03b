// Repeated states replies of one polling group. Thread: service thread only.
#include "device/CStatesRepeat.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace qv {

namespace {
// The service's status row, as it spells it: one item, the status id its value.
const std::string_view kStatusRowHead =
    "<VorederAvedDataRow><item><key><string>STATUSID</string></key><value><VorederAvedDataValue><Value>";
const std::string_view kStatusRowTail = "</Value></VorederAvedDataValue></value></item></VorederAvedDataRow>";
// The digit scan may run one past this limit, so an id of 21 digits ends with length 21 and is
// refused, not cut to 20.
const size_t kMaxIdLength = 20;
}  // namespace

bool CStatesRepeat::FindStatusId(const std::string& body, size_t& at, size_t& length) {
    const size_t head = body.find("<VorederAvedDataRow>");
    // Only the first row is looked at; a body that ends inside the head compares unequal and is
    // refused too.
    if (head == std::string::npos || body.compare(head, kStatusRowHead.size(), kStatusRowHead) != 0) return false;
    at = head + kStatusRowHead.size();
    size_t end = at;
    while (end < body.size() && end - at <= kMaxIdLength && body[end] >= '0' && body[end] <= '9') ++end;
    length = end - at;
    return length > 0 && length <= kMaxIdLength && body.compare(end, kStatusRowTail.size(), kStatusRowTail) == 0;
}

CStatesRepeat::SReply CStatesRepeat::Offer(const std::string& body, const DataRows& rows) {
    SReply reply;
    if (rows.empty() || !FindStatusId(body, reply.idAt, reply.idLength)) return reply;
    // The reading agrees: the status row first, alone (the reader adds its position), with
    // this very status id.
    const DataRow& first = rows.front();
    const std::string* id = first.Find("STATUSID");
    // Two keys are the status id and the position the reader added; a third means the row carries
    // more, and the reply stays unusable.
    if (first.size() != 2 || !first.Find("fakeMilliSec") || !id ||
        id->compare(0, std::string::npos, body, reply.idAt, reply.idLength) != 0)
        return reply;
    reply.body = body;
    reply.usable = true;
    return reply;
}

void CStatesRepeat::HandedOut(SReply reply, bool quiet, uint64_t mark) {
    // A reply that cannot be kept also drops the one kept before, so the next reply is read in
    // full.
    if (!quiet || !reply.usable) {
        Forget();
        return;
    }
    m_kept = std::move(reply);
    m_mark = mark;
}

bool CStatesRepeat::Repeats(const std::string& body, uint64_t mark, std::string& statusId) const {
    if (!m_kept.usable || mark != m_mark) return false;
    size_t at = 0, length = 0;
    if (!FindStatusId(body, at, length) || at != m_kept.idAt) return false;
    const std::string& kept = m_kept.body;
    const size_t tail = at + length, keptTail = m_kept.idAt + m_kept.idLength;
    // The ids may differ in length: from 99 to 100 the body grows by one byte, yet what follows
    // the id is equally long. Checking this first keeps the second memcmp inside both texts.
    if (body.size() - tail != kept.size() - keptTail) return false;
    if (std::memcmp(body.data(), kept.data(), at) != 0 ||
        std::memcmp(body.data() + tail, kept.data() + keptTail, body.size() - tail) != 0)
        return false;
    // The kept text retains its old id, which no comparison looks at.
    statusId.assign(body, at, length);
    return true;
}

}  // namespace qv
