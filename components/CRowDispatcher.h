// Hands event and state rows to the components of one device through an index from id to
// component, so a row costs the components it concerns instead of the whole list.
// The index comes from the keys each kind declares (CModule::RowKeys), so it names a superset
// of the components that can react to the row, in list order, and handing the row to them
// equals handing it to every component.
// A device keeps one dispatcher for as long as its list and its doors' claims stay as they
// are: Rebuild after a change of either (it links the components too, LinkComponents), and
// ClaimsChanged after a component read its settings records while a row was being handed out.
// Thread: service thread (the device's reply handlers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "components/CModule.h"

namespace qv {

class CRowDispatcher {
public:
    // Empty: no components until Rebuild.
    CRowDispatcher() = default;
    // Rebuild(components).
    explicit CRowDispatcher(const ComponentList& components);

    // Takes a new snapshot of the list (handlers may change the device's list while rows are
    // handed out; the snapshot keeps its components alive), links its components and indexes
    // them: call after anything that may have changed the list, the components' door claims
    // or their types (discovery, settings records read).
    void Rebuild(const ComponentList& components);
    // A component of the snapshot read its settings records (a door's claims may have
    // changed): links again at once, indexes again before the next row.
    void ClaimsChanged();

    // The list positions of the components that may react to the row, ascending (into out,
    // whose room is kept from row to row).
    std::vector<size_t> Recipients(const DataRow& row);
    void Recipients(const DataRow& row, std::vector<size_t>& out);
    const std::shared_ptr<CModule>& At(size_t position) const { return (*m_snapshot)[position]; }
    // The snapshot the positions are of: a hand-out that waits in the middle of a row keeps
    // it, so that its positions stay valid whatever is rebuilt meanwhile.
    typedef std::shared_ptr<const ComponentList> Snapshot;
    const Snapshot& Current() const { return m_snapshot; }

    // The list positions the row concerns by its ids (ascending); Recipients without the
    // door-rename rule.
    std::vector<size_t> Targets(const DataRow& row);
    void Targets(const DataRow& row, std::vector<size_t>& out);

    size_t Size() const { return m_snapshot->size(); }

private:
    // Which text of a component a key is.
    enum EKey : uint8_t { kByDeviceId, kByOwnerDoor, kByPartition };
    // One key of one component: the hash of the key's text, the component's position and
    // which of its texts the key is. The text itself is not kept: a found entry is checked
    // against the component's own.
    struct SEntry {
        uint32_t hash;
        uint32_t position : 30;
        uint32_t key : 2;
        bool operator<(const SEntry& other) const {
            return hash != other.hash ? hash < other.hash : position < other.position;
        }
    };
    // The entries sorted by hash, and an open-addressed table from a hash to its first entry
    // (index + 1; 0 is empty): a lookup costs a probe or two, not a search.
    struct Index {
        std::vector<SEntry> entries;
        std::vector<uint32_t> buckets;
        void clear() {
            entries.clear();
            buckets.clear();
        }
    };

    void Reindex();
    static uint32_t Hash(const std::string& text);
    void Add(Index& index, const std::string& key, size_t position, EKey which = kByDeviceId);
    static void Seal(Index& index);
    const std::string& KeyOf(EKey key, size_t position) const;
    // The positions of index whose key text is text (of the given hash), appended to out.
    void AddAll(const Index& index, const std::string& text, uint32_t hash, std::vector<size_t>& out) const;

    Snapshot m_snapshot = std::make_shared<const ComponentList>();
    // kKeyOwnId by DeviceId, kKeyOwnerDoor by OwnerDoorId and kKeyPartition by PartitionKey
    // in one index: the row's id is looked up once for all three.
    Index m_byRowId;
    Index m_byThirdId;      // kKeyThirdId: by DeviceId
    Index m_byContactDoor;  // kKeyDoorContact: by OwnerDoorId
    Index m_plainInputs;    // Type 1 components by DeviceId (the first of an id is its contact)
    bool m_stale = false;
};

}  // namespace qv
