// Change counters of the components of one snapshot. Thread: service thread.
#include "components/CRowChanges.h"

#include <unordered_map>

#include "components/CDoor.h"

namespace qv {

void CRowChanges::Reset(const ComponentList& snapshot) {
    m_changes.assign(snapshot.size(), 0);
    m_membersAt.assign(snapshot.size() + 1, 0);
    m_members.clear();
    std::unordered_map<const CModule*, uint32_t> positions;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        m_membersAt[i] = static_cast<uint32_t>(m_members.size());
        const CDoor* door = snapshot[i]->Type() == kTypeDoor ? dynamic_cast<const CDoor*>(snapshot[i].get()) : nullptr;
        if (!door) continue;
        if (positions.empty()) {
            positions.reserve(snapshot.size());
            for (size_t j = 0; j < snapshot.size(); ++j) positions.emplace(snapshot[j].get(), static_cast<uint32_t>(j));
        }
        for (const std::shared_ptr<CModule>& member : door->Members()) {
            auto found = positions.find(member.get());
            if (found != positions.end()) m_members.push_back(found->second);
        }
    }
    m_membersAt[snapshot.size()] = static_cast<uint32_t>(m_members.size());
    m_members.shrink_to_fit();
}

void CRowChanges::Dependencies(const std::vector<size_t>& recipients, std::vector<uint32_t>& out) const {
    for (size_t position : recipients) {
        out.push_back(static_cast<uint32_t>(position));
        if (position + 1 >= m_membersAt.size()) continue;
        for (uint32_t i = m_membersAt[position]; i < m_membersAt[position + 1]; ++i) out.push_back(m_members[i]);
    }
}

uint64_t CRowChanges::Sum(const uint32_t* positions, size_t count) const {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        if (positions[i] < m_changes.size()) sum += m_changes[positions[i]];
    return sum;
}

}  // namespace qv
