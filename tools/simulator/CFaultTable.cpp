// Per-path fault table. Runs on the simulator's io_context thread.
#include "CFaultTable.h"

#include <algorithm>

namespace qv {
namespace sim {

namespace {
// Keeps the faults in a list and picks one for each request: Add and Clear work by exact prefix,
// while Take returns the longest match and uses up one of its times. Add first removes an entry
// with the same prefix, so no prefix appears twice. One name table serves both for parsing a kind
// and for printing it.
struct SKindName {
    EFault kind;
    const char* name;
};
const SKindName kKinds[] = {
    {EFault::Delay, "delay"},       {EFault::Status, "status"},   {EFault::Garbage, "garbage"},
    {EFault::Truncate, "truncate"}, {EFault::Drop, "drop"},       {EFault::Drip, "drip"},
    {EFault::Oversize, "oversize"}, {EFault::Expired, "expired"}, {EFault::Fault, "fault"},
};
}  // namespace

bool CFaultTable::ParseKind(const std::string& name, EFault& kind) {
    for (const auto& k : kKinds)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

const char* CFaultTable::KindText(EFault kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    return "";
}

void CFaultTable::Add(const SFault& fault) {
    Clear(fault.prefix);
    m_faults.push_back(fault);
}

void CFaultTable::Clear(const std::string& prefix) {
    if (prefix.empty()) {
        m_faults.clear();
        return;
    }
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(),
                                  [&](const SFault& f) { return f.prefix == prefix; }),
                   m_faults.end());
}

bool CFaultTable::Take(const std::string& target, SFault& out) {
    auto best = m_faults.end();
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (target.compare(0, it->prefix.size(), it->prefix) != 0) continue;
        // Prefixes are unique, so two matches of one target differ in length and no tie can arise.
        if (best == m_faults.end() || it->prefix.size() > best->prefix.size()) best = it;
    }
    if (best == m_faults.end()) return false;
    out = *best;
    // A count of 2 serves two requests: the first leaves 1, the second reaches 0 and erases the
    // entry. A count of -1 is not counted down. The copy to out comes first, as erase invalidates
    // best.
    if (best->count > 0 && --best->count == 0) m_faults.erase(best);
    return true;
}

std::string CFaultTable::Describe() const {
    std::string text;
    for (const auto& f : m_faults)
        text += f.prefix + "\t" + KindText(f.kind) + "\t" + std::to_string(f.count) + "\n";
    return text;
}

}  // namespace sim
}  // namespace qv
