// Indexed hand-out of rows to a device's components. Thread: service thread.
#include "components/CRowDispatcher.h"

#include <algorithm>

#include "components/CDoor.h"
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
    m_byDeviceId.clear();
    m_byOwnerDoor.clear();
    m_byPartition.clear();
    m_firstPlainInput.clear();
    for (size_t i = 0; i < m_components.size(); ++i) {
        const CModule& module = *m_components[i];
        if (!module.DeviceId().empty()) m_byDeviceId[module.DeviceId()].push_back(i);
        if (!module.OwnerDoorId().empty()) m_byOwnerDoor[module.OwnerDoorId()].push_back(i);
        if (module.Type() == kTypeInput && !module.DeviceId().empty())
            m_firstPlainInput.emplace(module.DeviceId(), i);
        if (module.Type() == kTypeDoor) {
            const std::string& partition = static_cast<const CDoor&>(module).PartitionId();
            if (!partition.empty() && partition != "0") m_byPartition[partition].push_back(i);
        }
    }
    m_stale = false;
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
    AddAll(m_byDeviceId, id, out);               // the component's own rows
    AddAll(m_byOwnerDoor, id, out);              // rows of a door reach its claimed inputs
    AddAll(m_byDeviceId, RowValue(row, "P3ID"), out);  // doors named as the third id
    AddAll(m_byPartition, id, out);              // doors of the partition
    if (!id.empty() && RowValue(row, "ENUM") == kCodeDoorContact) {
        // Readers and REX inputs of the door whose contact input the row names.
        std::unordered_map<std::string, size_t>::const_iterator contact = m_firstPlainInput.find(id);
        if (contact != m_firstPlainInput.end())
            AddAll(m_byOwnerDoor, m_components[contact->second]->OwnerDoorId(), out);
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
