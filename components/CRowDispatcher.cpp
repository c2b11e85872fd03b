// Indexed hand-out of rows to a device's components. Thread: service thread.
#include "components/CRowDispatcher.h"

#include <algorithm>

#include "components/EventCodes.h"

namespace qv {

namespace {
std::string RowComponentId(const DataRow& row) {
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
    Index();
}

void CRowDispatcher::Index() {
    for (PositionIndex* index : {&m_byOwnId, &m_byThirdId, &m_byOwnerDoor, &m_byPartition, &m_byContactDoor})
        index->clear();
    m_firstPlainInput.clear();
    for (size_t i = 0; i < m_components.size(); ++i) {
        const CModule& module = *m_components[i];
        const unsigned keys = module.RowKeys();
        if (keys & kKeyOwnId) Add(m_byOwnId, module.DeviceId(), i);
        if (keys & kKeyThirdId) Add(m_byThirdId, module.DeviceId(), i);
        if (keys & kKeyOwnerDoor) Add(m_byOwnerDoor, module.OwnerDoorId(), i);
        if (keys & kKeyPartition) Add(m_byPartition, module.PartitionKey(), i);
        if (keys & kKeyDoorContact) Add(m_byContactDoor, module.OwnerDoorId(), i);
        // The contact input a door-contact row names (IsDoorContactRow's search).
        if (module.Type() == kTypeInput && !module.DeviceId().empty())
            m_firstPlainInput.emplace(module.DeviceId(), i);
    }
    m_stale = false;
}

void CRowDispatcher::Add(PositionIndex& index, const std::string& key, size_t position) {
    if (!key.empty()) index[key].push_back(position);
}

void CRowDispatcher::AddAll(const PositionIndex& index, const std::string& key,
                            std::vector<size_t>& out) {
    if (key.empty()) return;
    PositionIndex::const_iterator found = index.find(key);
    if (found != index.end()) out.insert(out.end(), found->second.begin(), found->second.end());
}

std::vector<size_t> CRowDispatcher::Targets(const DataRow& row) {
    if (m_stale) Index();
    std::vector<size_t> out;
    const std::string id = RowComponentId(row);
    AddAll(m_byOwnId, id, out);
    AddAll(m_byThirdId, RowValue(row, "P3ID"), out);
    AddAll(m_byOwnerDoor, id, out);
    AddAll(m_byPartition, id, out);
    if (!id.empty() && RowValue(row, "ENUM") == kCodeDoorContact) {
        std::unordered_map<std::string, size_t>::const_iterator contact = m_firstPlainInput.find(id);
        if (contact != m_firstPlainInput.end())
            AddAll(m_byContactDoor, m_components[contact->second]->OwnerDoorId(), out);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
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
