// Repeated states replies of one polling group, whole and row by row. Thread: service thread only.
#include "device/CStatesRepeat.h"

#include <cstring>
#include <utility>

#include "components/CRowChanges.h"
#include "service/CListReplyScanner.h"

namespace qv {

namespace {
// The service's status row, as it spells it: one item, the status id its value.
const std::string_view kStatusRowHead =
    "<VorederAvedDataRow><item><key><string>STATUSID</string></key><value><VorederAvedDataValue><Value>";
const std::string_view kStatusRowTail = "</Value></VorederAvedDataValue></value></item></VorederAvedDataRow>";
const size_t kMaxIdLength = 20;
// A row and its items as the service spells them.
const std::string_view kRowOpen = "<VorederAvedDataRow>";
const std::string_view kRowClose = "</VorederAvedDataRow>";
const std::string_view kItemHead = "<item><key><string>";
const std::string_view kItemMiddle = "</string></key><value><VorederAvedDataValue><Value>";
const std::string_view kItemTail = "</Value></VorederAvedDataValue></value></item>";
const std::string_view kUniqueId = "UNIQUEID";

bool At(std::string_view text, size_t at, std::string_view what) {
    return text.size() - at >= what.size() && std::memcmp(text.data() + at, what.data(), what.size()) == 0;
}

// The end of a text that runs to the next "<" and holds no entity and no zero byte (the
// document reader stops there): npos when there is none.
size_t PlainTextEnd(std::string_view text, size_t at) {
    const size_t end = text.find('<', at);
    if (end == std::string_view::npos || std::memchr(text.data() + at, '&', end - at) ||
        std::memchr(text.data() + at, '\0', end - at))
        return std::string_view::npos;
    return end;
}
}  // namespace

std::string_view CStatesRepeat::SReply::Epilogue() const {
    if (!split) return std::string_view();
    const SRow& last = rows.back();
    return std::string_view(body).substr(last.at + last.length);
}

void CStatesRepeat::SReply::Record(size_t index, bool quiet, const std::vector<uint32_t>& list,
                                   const CRowChanges& changes) {
    SRow& row = rows[index];
    row.depsAt = static_cast<uint32_t>(deps.size());
    row.depsCount = 0;
    row.changes = 0;
    row.quiet = quiet;
    row.recorded = true;
    if (!quiet) return;  // never skipped: what it read is not needed
    // The dependencies a reply keeps are bounded whatever the site and the rows are (a row may
    // name every component of a list whose ids repeat): past the bound the reply is not kept.
    if (deps.size() + list.size() > kDepsPerRow * rows.size() + kDepsPerReply) {
        row.recorded = false;
        return;
    }
    row.depsCount = static_cast<uint32_t>(list.size());
    deps.insert(deps.end(), list.begin(), list.end());
    row.changes = changes.Sum(list.data(), list.size());
}

void CStatesRepeat::SReply::Carry(size_t index, const SReply& kept) {
    const SRow& from = kept.rows[index];
    SRow& row = rows[index];
    if (deps.capacity() < kept.deps.size()) deps.reserve(kept.deps.size());
    row.depsAt = static_cast<uint32_t>(deps.size());
    row.depsCount = from.depsCount;
    deps.insert(deps.end(), kept.deps.begin() + from.depsAt, kept.deps.begin() + from.depsAt + from.depsCount);
    row.changes = from.changes;
    row.quiet = from.quiet;
    row.recorded = from.recorded;
}

bool CStatesRepeat::FindStatusId(const std::string& body, size_t& at, size_t& length) {
    const size_t head = body.find(kRowOpen);
    if (head == std::string::npos || body.compare(head, kStatusRowHead.size(), kStatusRowHead) != 0) return false;
    at = head + kStatusRowHead.size();
    size_t end = at;
    while (end < body.size() && end - at <= kMaxIdLength && body[end] >= '0' && body[end] <= '9') ++end;
    length = end - at;
    return length > 0 && length <= kMaxIdLength && body.compare(end, kStatusRowTail.size(), kStatusRowTail) == 0;
}

size_t CStatesRepeat::UsualRowEnd(std::string_view body, size_t at, std::string_view& id) {
    if (!At(body, at, kRowOpen)) return 0;
    size_t p = at + kRowOpen.size();
    for (bool first = true;; first = false) {
        if (At(body, p, kRowClose)) return first ? 0 : p + kRowClose.size();
        if (!At(body, p, kItemHead)) return 0;
        const size_t key = p + kItemHead.size();
        const size_t keyEnd = PlainTextEnd(body, key);
        if (keyEnd == std::string_view::npos || !At(body, keyEnd, kItemMiddle)) return 0;
        if (first && body.substr(key, keyEnd - key) != kUniqueId) return 0;
        const size_t value = keyEnd + kItemMiddle.size();
        const size_t valueEnd = PlainTextEnd(body, value);
        if (valueEnd == std::string_view::npos || !At(body, valueEnd, kItemTail)) return 0;
        if (first) {
            id = body.substr(value, valueEnd - value);
            if (id.empty()) return 0;
        }
        p = valueEnd + kItemTail.size();
    }
}

std::string_view CStatesRepeat::RowId(std::string_view row) {
    const size_t at = kRowOpen.size() + kItemHead.size() + kUniqueId.size() + kItemMiddle.size();
    return row.substr(at, row.find('<', at) - at);
}

bool CStatesRepeat::Split(SReply& reply) {
    const std::string_view body = reply.body;
    // The document reader stops at a zero byte; the row reader does not.
    if (std::memchr(body.data(), '\0', body.size())) return false;
    size_t p = reply.rows.front().at + reply.rows.front().length;
    while (At(body, p, kRowOpen)) {
        std::string_view id;
        const size_t end = UsualRowEnd(body, p, id);
        if (end == 0) return false;
        SRow row;
        row.at = static_cast<uint32_t>(p);
        row.length = static_cast<uint32_t>(end - p);
        reply.rows.push_back(row);
        p = end;
    }
    // The frame alone reads as an array without rows: with rows of the usual spelling in it,
    // each reads as it reads alone in the same frame.
    reply.split = true;
    std::string frame(reply.Prolog());
    frame += reply.Epilogue();
    DataRows none;
    if (CListReplyScanner::Scan(frame, none) != CListReplyScanner::kNoRows) reply.split = false;
    return reply.split;
}

std::shared_ptr<CStatesRepeat::SReply> CStatesRepeat::Offer(std::string body, const DataRows& rows) {
    std::shared_ptr<SReply> reply = std::make_shared<SReply>();
    if (rows.empty() || body.size() > UINT32_MAX || !FindStatusId(body, reply->idAt, reply->idLength)) return reply;
    // The reading agrees: the status row first, alone (the reader adds its position), with
    // this very status id.
    const DataRow& first = rows.front();
    const std::string* id = first.Find("STATUSID");
    if (first.size() != 2 || !first.Find("fakeMilliSec") || !id ||
        id->compare(0, std::string::npos, body, reply->idAt, reply->idLength) != 0)
        return reply;
    reply->body = std::move(body);
    reply->usable = true;
    SRow status;
    status.at = static_cast<uint32_t>(reply->idAt - kStatusRowHead.size());
    status.length = static_cast<uint32_t>(kStatusRowHead.size() + reply->idLength + kStatusRowTail.size());
    reply->rows.push_back(status);
    if (!Split(*reply) || reply->rows.size() != rows.size()) {
        reply->split = false;
    } else {
        for (size_t i = 1; i < rows.size() && reply->split; ++i)
            if (RowValue(rows[i], "UNIQUEID") != RowId(reply->RowText(i))) reply->split = false;
    }
    if (!reply->split) reply->rows.clear();
    return reply;
}

void CStatesRepeat::HandedOut(std::shared_ptr<SReply> reply, bool quiet, uint64_t mark, uint64_t generation) {
    if (!reply || !reply->usable) {
        Forget();
        return;
    }
    if (reply->split) {
        bool recorded = reply->generation == generation;
        for (size_t i = 0; i < reply->rows.size() && recorded; ++i) recorded = reply->rows[i].recorded;
        if (!recorded) reply->split = false;
    }
    if (!quiet && !reply->split) {
        Forget();
        return;
    }
    m_kept = std::move(reply);
    m_quiet = quiet;
    m_mark = mark;
}

bool CStatesRepeat::Repeats(const std::string& body, uint64_t mark, std::string& statusId) const {
    if (!m_kept || !m_quiet || mark != m_mark) return false;
    size_t at = 0, length = 0;
    if (!FindStatusId(body, at, length) || at != m_kept->idAt) return false;
    const std::string& kept = m_kept->body;
    const size_t tail = at + length, keptTail = m_kept->idAt + m_kept->idLength;
    if (body.size() - tail != kept.size() - keptTail) return false;
    if (std::memcmp(body.data(), kept.data(), at) != 0 ||
        std::memcmp(body.data() + tail, kept.data() + keptTail, body.size() - tail) != 0)
        return false;
    statusId.assign(body, at, length);
    return true;
}

bool CStatesRepeat::Plan(const std::string& body, uint64_t generation, SPlan& plan) const {
    if (!m_kept || !m_kept->split || m_kept->generation != generation || body.size() > UINT32_MAX) return false;
    const SReply& kept = *m_kept;
    std::shared_ptr<SReply> reply = std::make_shared<SReply>();
    if (!FindStatusId(body, reply->idAt, reply->idLength)) return false;
    const std::string_view text = body;
    const std::string_view prolog = kept.Prolog();
    const size_t head = reply->idAt - kStatusRowHead.size();
    // No zero byte anywhere: the prolog, the epilogue and the rows of the same bytes are the
    // kept reply's, which has none, and a row read again takes none in its texts.
    if (head != prolog.size() || text.compare(0, head, prolog) != 0) return false;
    SRow status;
    status.at = static_cast<uint32_t>(head);
    status.length = static_cast<uint32_t>(kStatusRowHead.size() + reply->idLength + kStatusRowTail.size());
    reply->rows.reserve(kept.rows.size());
    reply->rows.push_back(status);
    std::vector<bool> same(kept.rows.size(), false);
    size_t sameCount = 0;
    size_t p = status.at + status.length;
    for (size_t i = 1; i < kept.rows.size(); ++i) {
        const SRow& old = kept.rows[i];
        const std::string_view oldText = kept.RowText(i);
        SRow row;
        row.at = static_cast<uint32_t>(p);
        if (At(text, p, oldText)) {
            row.length = old.length;
            if (old.quiet) {
                same[i] = true;
                ++sameCount;
            }
        } else {
            // Another row of the same component, in the usual spelling.
            std::string_view id;
            const size_t end = UsualRowEnd(text, p, id);
            if (end == 0 || id != RowId(oldText)) return false;
            row.length = static_cast<uint32_t>(end - p);
        }
        reply->rows.push_back(row);
        p += row.length;
    }
    if (text.substr(p) != kept.Epilogue() || sameCount == 0) return false;
    reply->usable = true;
    reply->split = true;
    plan.reply = std::move(reply);
    plan.kept = m_kept;
    plan.same = std::move(same);
    return true;
}

bool CStatesRepeat::Skips(const SReply& kept, size_t index, uint64_t generation, const CRowChanges& changes) {
    if (!kept.split || index >= kept.rows.size() || kept.generation != generation) return false;
    const SRow& row = kept.rows[index];
    return row.recorded && row.quiet && changes.Sum(kept.deps.data() + row.depsAt, row.depsCount) == row.changes;
}

namespace {
// The rows of text (a frame with rows of the usual spelling in it), each then given the
// position it has in its reply.
bool ReadFramed(const std::string& text, size_t count, DataRows& out) {
    out.clear();
    SListReply read = ReadListReply(text, out);
    return read.kind == EListReply::Rows && out.size() == count;
}
}  // namespace

bool CStatesRepeat::ReadPlanned(const SPlan& plan, DataRows& rows) {
    const SReply& reply = *plan.reply;
    std::string text(reply.Prolog());
    text.reserve(reply.body.size());
    size_t count = 0;
    for (size_t i = 0; i < reply.rows.size(); ++i)
        if (!plan.same[i]) {
            text += reply.RowText(i);
            ++count;
        }
    text += reply.Epilogue();
    DataRows read;
    if (!ReadFramed(text, count, read)) return false;
    rows.clear();
    rows.resize(reply.rows.size());
    size_t next = 0;
    for (size_t i = 0; i < reply.rows.size(); ++i) {
        if (plan.same[i]) continue;
        rows[i] = std::move(read[next++]);
        rows[i]["fakeMilliSec"] = std::to_string(i + 1);
    }
    return true;
}

bool CStatesRepeat::ReadRow(const SReply& reply, size_t index, DataRow& row) {
    std::string text(reply.Prolog());
    text += reply.RowText(index);
    text += reply.Epilogue();
    DataRows read;
    if (!ReadFramed(text, 1, read)) return false;
    row = std::move(read.front());
    row["fakeMilliSec"] = std::to_string(index + 1);
    return true;
}

}  // namespace qv
