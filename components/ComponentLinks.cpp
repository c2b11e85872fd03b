// The links between the components of one device. Thread: service thread.
#include "components/ComponentLinks.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv {

void LinkComponents(const ComponentList& list) {
    // The keys view the components' own texts, which outlive this call.
    std::unordered_map<std::string_view, std::shared_ptr<SDoorGroup>> groups;
    for (const std::shared_ptr<CModule>& module : list) {
        if (!module || module->OwnerDoorId().empty()) continue;
        std::shared_ptr<SDoorGroup>& group = groups[module->OwnerDoorId()];
        if (!group) group = std::make_shared<SDoorGroup>();
        group->members.push_back(module);
    }
    // A door-contact row names the first Type 1 component of its id.
    std::unordered_set<std::string_view> named;
    for (const std::shared_ptr<CModule>& module : list) {
        if (!module || module->Type() != kTypeInput || module->DeviceId().empty()) continue;
        if (!named.insert(module->DeviceId()).second || module->OwnerDoorId().empty()) continue;
        groups[module->OwnerDoorId()]->contacts.push_back(module);
    }
    for (auto& entry : groups) {
        entry.second->members.shrink_to_fit();
        entry.second->contacts.shrink_to_fit();
    }
    for (const std::shared_ptr<CModule>& module : list) {
        if (!module) continue;
        const std::string& key = module->DoorGroupKey();
        auto found = key.empty() ? groups.end() : groups.find(key);
        module->SetDoorGroup(found == groups.end() ? nullptr : found->second);
    }
}

}  // namespace qv
