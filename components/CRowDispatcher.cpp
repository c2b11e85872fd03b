// Indexed hand-out of rows to a device's components. Thread: service thread.
#include "components/CRowDispatcher.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "components/ComponentLinks.h"
#include "components/EventCodes.h"

namespace qv {

namespace {
// Finds which components of a device a row concerns without asking each of them. Rebuild copies
// the component list and Reindex files every component under the id texts its RowKeys name, in
// four hash indexes that Seal makes searchable. Recipients then goes through Targets, which looks
// up the row's ids with AddAll and merges the hits into ascending positions. Positions refer to
// the copied list and hold until the next Rebuild, while m_stale puts off indexing until a lookup
// needs it.
const std::string& RowComponentId(const DataRow& row) {
    const std::string& unique = RowValue(row, "UNIQUEID");
    return unique.empty() ? RowValue(row, "P1ID") : unique;
}
}  // namespace

CRowDispatcher::CRowDispatcher(const ComponentList& components) { Rebuild(components); }

void CRowDispatcher::Rebuild(const ComponentList& components) {
    std::shared_ptr<ComponentList> snapshot = std::make_shared<ComponentList>();
    snapshot->reserve(components.size());
    for (const std::shared_ptr<CModule>& module : components)
        if (module) snapshot->push_back(module);
    m_snapshot = std::move(snapshot);
    Reindex();
}

void CRowDispatcher::ClaimsChanged() {
    LinkComponents(*m_snapshot);
    m_stale = true;
}

uint32_t CRowDispatcher::Hash(const std::string& text) {
    // Cutting to 32 bits may give different texts the same hash; AddAll sorts that out by
    // comparing the texts.
    return static_cast<uint32_t>(std::hash<std::string_view>()(std::string_view(text)));
}

void CRowDispatcher::Add(Index& index, const std::string& key, size_t position, EKey which) {
    // Without this, components lacking an owner door or partition would all be filed under the
    // same empty text.
    if (key.empty()) return;
    SEntry entry;
    entry.hash = Hash(key);
    entry.position = static_cast<uint32_t>(position);
    entry.key = which;
    index.entries.push_back(entry);
}

void CRowDispatcher::Seal(Index& index) {
    std::vector<SEntry>& entries = index.entries;
    // Brings equal hashes together in ascending position, which AddAll needs to walk one run and
    // to spot repeats.
    std::sort(entries.begin(), entries.end());
    entries.shrink_to_fit();
    // The size is a power of two, so size - 1 works as a mask, and at least twice the entry count.
    // Five entries need 10, so 4 grows to 8 and then 16. The free slots guarantee that every probe
    // ends.
    size_t size = 4;
    while (size < 2 * entries.size()) size *= 2;
    index.buckets.assign(size, 0);
    const uint32_t mask = static_cast<uint32_t>(size - 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i - 1].hash == entries[i].hash) continue;  // the first of a hash
        uint32_t slot = entries[i].hash & mask;
        while (index.buckets[slot] != 0) slot = (slot + 1) & mask;
        index.buckets[slot] = static_cast<uint32_t>(i + 1);
    }
}

void CRowDispatcher::Reindex() {
    const ComponentList& components = *m_snapshot;
    LinkComponents(components);
    for (Index* index : {&m_byRowId, &m_byThirdId, &m_byContactDoor, &m_plainInputs}) index->clear();
    for (size_t i = 0; i < components.size(); ++i) {
        const CModule& module = *components[i];
        const unsigned keys = module.RowKeys();
        if (keys & kKeyOwnId) Add(m_byRowId, module.DeviceId(), i, kByDeviceId);
        if (keys & kKeyOwnerDoor) Add(m_byRowId, module.OwnerDoorId(), i, kByOwnerDoor);
        if (keys & kKeyPartition) Add(m_byRowId, module.PartitionKey(), i, kByPartition);
        if (keys & kKeyThirdId) Add(m_byThirdId, module.DeviceId(), i);
        if (keys & kKeyDoorContact) Add(m_byContactDoor, module.OwnerDoorId(), i, kByOwnerDoor);
        // The contact input a door-contact row names (the door group's contacts).
        if (module.Type() == kTypeInput) Add(m_plainInputs, module.DeviceId(), i);
    }
    for (Index* index : {&m_byRowId, &m_byThirdId, &m_byContactDoor, &m_plainInputs}) Seal(*index);
    m_stale = false;
}

const std::string& CRowDispatcher::KeyOf(EKey key, size_t position) const {
    const CModule& module = *(*m_snapshot)[position];
    switch (key) {
    case kByOwnerDoor: return module.OwnerDoorId();
    case kByPartition: return module.PartitionKey();
    default: return module.DeviceId();
    }
}

void CRowDispatcher::AddAll(const Index& index, const std::string& text, uint32_t hash,
                            std::vector<size_t>& out) const {
    // The entries test also covers an index never sealed, whose empty bucket table would make the
    // mask meaningless.
    if (text.empty() || index.entries.empty()) return;
    const uint32_t mask = static_cast<uint32_t>(index.buckets.size() - 1);
    size_t first = 0;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t at = index.buckets[slot];
        if (at == 0) return;  // no entry of this hash
        if (index.entries[at - 1].hash == hash) {
            first = at - 1;
            break;
        }
    }
    for (std::vector<SEntry>::const_iterator it = index.entries.begin() + first;
         it != index.entries.end() && it->hash == hash; ++it) {
        // Ascending positions: one component named twice (its own id is its door's) once.
        if (!out.empty() && out.back() == it->position) continue;
        // The run may hold other texts with the same hash, so only an exact match is taken.
        if (KeyOf(static_cast<EKey>(it->key), it->position) == text) out.push_back(it->position);
    }
}

std::vector<size_t> CRowDispatcher::Targets(const DataRow& row) {
    std::vector<size_t> out;
    Targets(row, out);
    return out;
}

void CRowDispatcher::Targets(const DataRow& row, std::vector<size_t>& out) {
    // Reindex leaves m_components untouched, so positions handed out earlier still name the same
    // components.
    if (m_stale) Reindex();
    out.clear();
    const std::string& id = RowComponentId(row);
    const std::string& third = RowValue(row, "P3ID");
    if (id.empty() && third.empty()) return;
    const uint32_t hash = Hash(id);
    AddAll(m_byRowId, id, hash, out);
    bool merged = false;
    if (!third.empty()) {
        AddAll(m_byThirdId, third, Hash(third), out);
        merged = true;
    }
    if (!id.empty() && RowValue(row, "ENUM") == kCodeDoorContact) {
        // A contact row names an input, not a door: the id leads to the first input, its owner
        // door leads to the components that declared kKeyDoorContact. An input without a door adds
        // nothing, since AddAll ignores empty text.
        std::vector<size_t> inputs;
        AddAll(m_plainInputs, id, hash, inputs);  // ascending: the first is the contact
        if (!inputs.empty()) {
            const std::string& door = At(inputs.front())->OwnerDoorId();
            AddAll(m_byContactDoor, door, Hash(door), out);
            merged = true;
        }
    }
    // Each lookup is ascending by itself, but their sequence is not: 1, 4 followed by 0, 4 becomes
    // 0, 1, 4. A single lookup needs no sorting.
    if (merged && out.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

std::vector<size_t> CRowDispatcher::Recipients(const DataRow& row) {
    std::vector<size_t> out;
    Recipients(row, out);
    return out;
}

void CRowDispatcher::Recipients(const DataRow& row, std::vector<size_t>& out) {
    if (RowValue(row, "ENUM") == kCodeDoorChanged) {
        // A door may reload its claims while this row is handed out, which may make later
        // components treat the row as their own: hand it to all, then index again.
        m_stale = true;
        out.resize(m_snapshot->size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = i;
        return;
    }
    Targets(row, out);
}

}  // namespace qv
