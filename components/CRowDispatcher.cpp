// Indexed hand-out of rows to a device's components. Thread: service thread.
#include "components/CRowDispatcher.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "components/ComponentLinks.h"
#include "components/EventCodes.h"

namespace qv {

namespace {
const std::string& RowComponentId(const DataRow& row) {
    const std::string& unique = RowValue(row, "UNIQUEID");
    return unique.empty() ? RowValue(row, "P1ID") : unique;
}
}  // namespace

CRowDispatcher::CRowDispatcher(const ComponentList& components) { Rebuild(components); }

void CRowDispatcher::Rebuild(const ComponentList& components) {
    m_components.clear();
    m_components.reserve(components.size());
    for (const std::shared_ptr<CModule>& module : components)
        if (module) m_components.push_back(module);
    m_components.shrink_to_fit();
    Reindex();
}

void CRowDispatcher::ClaimsChanged() {
    LinkComponents(m_components);
    m_stale = true;
}

uint32_t CRowDispatcher::Hash(const std::string& text) {
    return static_cast<uint32_t>(std::hash<std::string_view>()(std::string_view(text)));
}

void CRowDispatcher::Add(Index& index, const std::string& key, size_t position) {
    if (!key.empty()) index.push_back({Hash(key), static_cast<uint32_t>(position)});
}

void CRowDispatcher::Seal(Index& index) {
    std::sort(index.begin(), index.end());
    index.shrink_to_fit();
}

void CRowDispatcher::Reindex() {
    LinkComponents(m_components);
    for (Index* index : {&m_byOwnId, &m_byThirdId, &m_byOwnerDoor, &m_byPartition, &m_byContactDoor, &m_plainInputs})
        index->clear();
    for (size_t i = 0; i < m_components.size(); ++i) {
        const CModule& module = *m_components[i];
        const unsigned keys = module.RowKeys();
        if (keys & kKeyOwnId) Add(m_byOwnId, module.DeviceId(), i);
        if (keys & kKeyThirdId) Add(m_byThirdId, module.DeviceId(), i);
        if (keys & kKeyOwnerDoor) Add(m_byOwnerDoor, module.OwnerDoorId(), i);
        if (keys & kKeyPartition) Add(m_byPartition, module.PartitionKey(), i);
        if (keys & kKeyDoorContact) Add(m_byContactDoor, module.OwnerDoorId(), i);
        // The contact input a door-contact row names (the door group's contacts).
        if (module.Type() == kTypeInput) Add(m_plainInputs, module.DeviceId(), i);
    }
    for (Index* index : {&m_byOwnId, &m_byThirdId, &m_byOwnerDoor, &m_byPartition, &m_byContactDoor, &m_plainInputs})
        Seal(*index);
    m_stale = false;
}

const std::string& CRowDispatcher::KeyOf(EKey key, size_t position) const {
    const CModule& module = *m_components[position];
    switch (key) {
    case kByOwnerDoor: return module.OwnerDoorId();
    case kByPartition: return module.PartitionKey();
    default: return module.DeviceId();
    }
}

void CRowDispatcher::AddAll(const Index& index, EKey key, const std::string& text, uint32_t hash,
                            std::vector<size_t>& out) const {
    if (text.empty() || index.empty()) return;
    const SEntry first = {hash, 0};
    for (Index::const_iterator it = std::lower_bound(index.begin(), index.end(), first);
         it != index.end() && it->hash == first.hash; ++it)
        if (KeyOf(key, it->position) == text) out.push_back(it->position);
}

std::vector<size_t> CRowDispatcher::Targets(const DataRow& row) {
    if (m_stale) Reindex();
    std::vector<size_t> out;
    const std::string& id = RowComponentId(row);
    const std::string& third = RowValue(row, "P3ID");
    if (id.empty() && third.empty()) return out;
    const uint32_t hash = Hash(id);
    AddAll(m_byOwnId, kByDeviceId, id, hash, out);
    if (!third.empty()) AddAll(m_byThirdId, kByDeviceId, third, Hash(third), out);
    AddAll(m_byOwnerDoor, kByOwnerDoor, id, hash, out);
    AddAll(m_byPartition, kByPartition, id, hash, out);
    if (!id.empty() && RowValue(row, "ENUM") == kCodeDoorContact) {
        std::vector<size_t> inputs;
        AddAll(m_plainInputs, kByDeviceId, id, hash, inputs);  // ascending: the first is the contact
        if (!inputs.empty()) {
            const std::string& door = At(inputs.front())->OwnerDoorId();
            AddAll(m_byContactDoor, kByOwnerDoor, door, Hash(door), out);
        }
    }
    if (out.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

std::vector<size_t> CRowDispatcher::Recipients(const DataRow& row) {
    if (RowValue(row, "ENUM") == kCodeDoorChanged) {
        // A door may reload its claims while this row is handed out, which may make later
        // components treat the row as their own: hand it to all, then index again.
        m_stale = true;
        std::vector<size_t> all(m_components.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }
    return Targets(row);
}

}  // namespace qv
