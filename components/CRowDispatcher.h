// Hands event and state rows to the components of one device through an index from id to
// component, so a row costs the components it concerns instead of the whole list.
// The index comes from the keys each kind declares (CModule::RowKeys), so it names a superset
// of the components that can react to the row, in list order, and handing the row to them
// equals handing it to every component.
// Thread: service thread (the device's reply handlers).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/CModule.h"

namespace qv {

class CRowDispatcher {
public:
    // Takes a snapshot of the list (handlers may change the device's list while rows are
    // handed out) and indexes it.
    explicit CRowDispatcher(const ComponentList& components);

    // Takes a new snapshot: call after anything that may have changed the list, the
    // components' door claims or their types (discovery, features records).
    void Rebuild(const ComponentList& components);

    // The list positions of the components that may react to the row, ascending.
    std::vector<size_t> Recipients(const DataRow& row);
    const std::shared_ptr<CModule>& At(size_t position) const { return m_components[position]; }

    // The list positions Dispatch would hand the row to (ascending).
    std::vector<size_t> Targets(const DataRow& row);

    size_t Size() const { return m_components.size(); }

private:
    typedef std::unordered_map<std::string, std::vector<size_t>> PositionIndex;

    void Index();
    static void Add(PositionIndex& index, const std::string& key, size_t position);
    static void AddAll(const PositionIndex& index, const std::string& key, std::vector<size_t>& out);

    ComponentList m_components;
    PositionIndex m_byOwnId;        // kKeyOwnId: by DeviceId
    PositionIndex m_byThirdId;      // kKeyThirdId: by DeviceId
    PositionIndex m_byOwnerDoor;    // kKeyOwnerDoor: by OwnerDoorId
    PositionIndex m_byPartition;    // kKeyPartition: by PartitionKey
    PositionIndex m_byContactDoor;  // kKeyDoorContact: by OwnerDoorId
    std::unordered_map<std::string, size_t> m_firstPlainInput;  // first Type 1 per DeviceId
    bool m_stale = false;
};

}  // namespace qv
