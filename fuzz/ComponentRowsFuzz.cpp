// Fuzz target: arbitrary event and state rows handed to the components of a small site, both
// through the row dispatcher and to every component directly, the effects carried out as a
// device does (settings records read again when a component asks for them, the components
// linked again after that); components need no host. Then the rows as one reply, handed out
// until a hand-out changes nothing: the same reply again must change nothing either; the
// components' configuration elements are checked against the reference on the way. Then the
// row rule of states replies: two copies of a site are fed the same replies made of the rows
// (each reply the last one with some rows replaced, an events row between them), one handing
// out every row, the other skipping the rows the rule allows; both must tell the host the same
// and leave the same components. The
// input is a list of rows: each entry is a key byte (an index into the keys the components
// read, or 0xFF for a key spelt out in the input), a length byte and the value's bytes; 0xFE
// ends a row.
// Thread: the fuzzer's.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "components/CRowDispatcher.h"
#include "components/ComponentLinks.h"
#include "device/CStatesRepeat.h"
#include "host/CXmlWriter.h"
#include "support/RowSkipSite.h"

namespace {

const char* const kKeys[] = {
    "DT", "ENUM", "UNIQUEID", "P1ID", "P2ID", "P3ID", "P1TXT", "P2TXT", "P3TXT", "OPENSTATE",
    "LOCKSTATE", "STATE", "READERDISABLE", "ARMED", "CONTROLLERFAILURE", "DOOREXIST", "RELAYEXIST",
    "INPUTEXIST", "EVENTSEQ", "fakeMilliSec", "STATUSID", "P4ID", "P4TXT", "USER", "USERID",
};
const size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string Text() {
        size_t length = Byte();
        if (length > m_size - m_at) length = m_size - m_at;
        std::string out(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

qv::DataRows ReadRows(const uint8_t* data, size_t size) {
    qv::DataRows rows;
    Reader in(data, size);
    qv::DataRow row;
    while (in.More() && rows.size() < 256) {
        uint8_t key = in.Byte();
        if (key == 0xFE) {
            rows.push_back(row);
            row.clear();
            continue;
        }
        std::string name = key == 0xFF ? in.Text() : kKeys[key % kKeyCount];
        row[name] = in.Text();
    }
    if (!row.empty()) rows.push_back(row);
    return rows;
}

// Hands a row to a component, timed at now, and carries out what it asks of the server;
// true when it read its records again. effects: how many it asked for, added.
bool Hand(qv::CModule& component, const qv::DataRow& row, const qv::ComponentList& list, int now = 1567343109,
          size_t* effects = nullptr) {
    qv::SReportContext context;
    context.now.seconds = now;
    bool reloaded = false;
    const qv::Effects asked = component.HandleEvent(qv::CRowInput(row, context, &qv::GetEventTime));
    if (effects) *effects += asked.size();
    for (const qv::SEffect& effect : asked)
        if (effect.kind == qv::SEffect::kReloadFeatures) {
            qv::test::LoadRecords(component, list);
            reloaded = true;
        }
    return reloaded;
}

// The rows as one reply, through the dispatcher as a device hands them out: the effects.
size_t HandOut(qv::CRowDispatcher& dispatcher, const qv::DataRows& rows, const qv::ComponentList& list, int now) {
    size_t effects = 0;
    for (const qv::DataRow& row : rows)
        for (size_t position : dispatcher.Recipients(row))
            if (Hand(*dispatcher.At(position), row, list, now, &effects)) dispatcher.ClaimsChanged();
    return effects;
}

// What the host can see of the components: their configuration and state documents.
std::string Written(const qv::ComponentList& list) {
    std::string text;
    qv::SXmlTexts texts;
    texts.compact = &text;
    qv::CXmlWriter out(texts);
    out.OpenElement("Device");
    for (const auto& component : list) component->WriteConfig(out);
    out.CloseElement();
    out.OpenElement("Device");
    for (const auto& component : list) component->WriteState(out, 1, 2);
    out.CloseElement();
    return text;
}

// Replies made of the rows at even places, handed out whole to one copy of a site and with the
// row rule's skips to another, the rows at odd places as events rows between them: what the
// host is told, and the components, must be the same.
void CheckRowSkips(const qv::DataRows& rows) {
    qv::DataRows pool, events;
    for (size_t i = 0; i < rows.size(); ++i) (i % 2 ? events : pool).push_back(rows[i]);
    if (pool.empty()) return;
    if (events.empty()) events = pool;
    const size_t count = pool.size() < 24 ? pool.size() : 24;
    qv::test::CRowSkipSite skipping, whole;
    qv::DataRows reply(pool.begin(), pool.begin() + count), last;
    qv::CStatesRepeat::SReply kept;
    bool haveKept = false;
    for (size_t turn = 0; turn < 8; ++turn) {
        for (size_t i = 0; i < reply.size(); ++i) reply[i]["fakeMilliSec"] = std::to_string(i + 1);
        std::vector<bool> same(reply.size(), false);
        for (size_t i = 0; haveKept && i < reply.size() && i < last.size(); ++i) same[i] = reply[i] == last[i];
        qv::CStatesRepeat::SReply next;
        if (skipping.HandOut(reply, haveKept ? &kept : nullptr, &same, &next) != whole.HandOut(reply))
            __builtin_trap();
        if (skipping.Written() != whole.Written()) __builtin_trap();
        kept = next;
        haveKept = kept.split;
        last = reply;
        // An events row between the replies, then the next reply: some rows replaced by others
        // of the pool, the rest as they were.
        const qv::DataRow& event = events[turn % events.size()];
        if (skipping.HandOut({event}) != whole.HandOut({event})) __builtin_trap();
        for (size_t i = 0; i < reply.size(); ++i)
            if ((i * 5 + turn * 3 + pool[i].size()) % 4 == 0) reply[i] = pool[(i + turn + 1) % pool.size()];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ComponentList list = qv::test::SiteComponents();

    qv::DataRows rows = ReadRows(data, size);
    qv::CRowDispatcher dispatcher(list);
    for (const qv::DataRow& row : rows)
        for (size_t position : dispatcher.Recipients(row))
            if (Hand(*dispatcher.At(position), row, list)) dispatcher.ClaimsChanged();
    for (const qv::DataRow& row : rows)
        for (const auto& component : list)
            if (Hand(*component, row, list)) qv::LinkComponents(list);

    // What a host action or a rename would send, for every component in whatever state the
    // rows left it.
    const int delay = rows.size() % 2 ? static_cast<int>(rows.size()) : -1;
    for (const auto& component : list) {
        for (int code = 1; code <= 0x1000; code <<= 1) {
            qv::SServiceRequest request;
            qv::Effects refusal;
            if (component->PlanAction(code, delay, "KEY", request, refusal) == 0) request.Path("KEY");
        }
        component->RenameRequest(component->Name());
    }

    qv::LinkComponents(list);
    // The configuration elements the rows left, against the reference.
    qv::fuzz::CheckComponentConfig(list);

    // A device does not read again a reply that repeats one whose hand-out changed nothing:
    // such a hand-out must leave every component as it was, and the same rows again, at any
    // later time, must change nothing either.
    qv::CRowDispatcher again(list);
    size_t effects = 1;
    std::string quiet;
    for (int turn = 0; turn < 4 && effects != 0; ++turn) {
        quiet = Written(list);
        effects = HandOut(again, rows, list, 1567343109 + turn);
    }
    if (effects == 0) {
        if (Written(list) != quiet) __builtin_trap();
        if (HandOut(again, rows, list, 1567343209) != 0 || Written(list) != quiet) __builtin_trap();
    }
    CheckRowSkips(rows);
    return 0;
}
