// What the hand-out of a row read besides the row: the components it was handed to and, for a
// door among them, the door's members (whose states it merges). Each component of one snapshot
// of a device's list has a counter of the effects carried out for it, which only grows while
// the snapshot lasts; the sum of the counters of a row's dependencies then tells exactly
// whether any of them changed since (a sum of counters that only grow moves when any of them
// does). A new snapshot (the list, the claims or the types changed) starts every counter
// again. Thread: service thread (the device's hand-out of rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/CModule.h"

namespace qv {

class CRowChanges {
public:
    // Starts over for a snapshot, linked (LinkComponents) as its rows will see it.
    void Reset(const ComponentList& snapshot);
    // An effect was carried out for the component at position.
    void Changed(size_t position) {
        if (position < m_changes.size()) ++m_changes[position];
    }
    // The dependencies of a row handed out to the components at recipients (ascending list
    // positions), appended to out: each recipient, then the members of each door among them.
    void Dependencies(const std::vector<size_t>& recipients, std::vector<uint32_t>& out) const;
    // The sum of the counters of the components at positions.
    uint64_t Sum(const uint32_t* positions, size_t count) const;

private:
    std::vector<uint64_t> m_changes;    // by list position
    std::vector<uint32_t> m_membersAt;  // by position: where its members begin in m_members (size + 1)
    std::vector<uint32_t> m_members;    // the doors' members, by list position
};

}  // namespace qv
