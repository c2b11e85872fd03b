// CEventGen, the observer list of a watched object. Thread: service thread.
#include "host/CEventGen.h"

#include <algorithm>

namespace qv {

namespace {
// Keeps a list of weak observers and calls those still alive. Entries are matched by ownership
// rather than by address, which works even after an observer has died. Dead entries are skipped
// when notifying and counting, and leave the list when RemoveObserver next runs.
bool Same(const std::weak_ptr<IEventObserver>& a, const std::shared_ptr<IEventObserver>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}
}  // namespace

void CEventGen::AddObserver(const std::shared_ptr<IEventObserver>& observer) {
    if (!observer) return;
    for (const auto& existing : m_observers)
        if (Same(existing, observer)) return;
    m_observers.push_back(observer);
}

void CEventGen::RemoveObserver(const std::shared_ptr<IEventObserver>& observer) {
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [&](const std::weak_ptr<IEventObserver>& w) {
                                         // Expired entries go too, whichever observer was asked
                                         // for.
                                         return Same(w, observer) || w.expired();
                                     }),
                      m_observers.end());
}

void CEventGen::NotifyObservers() {
    // Copy first: an observer may change the list while it is notified.
    std::vector<std::weak_ptr<IEventObserver>> observers(m_observers);
    // lock() keeps the observer alive through its call. One removed during the round is still
    // notified, as the copy holds it.
    for (const auto& weak : observers)
        if (std::shared_ptr<IEventObserver> observer = weak.lock()) observer->OnNotify();
}

}  // namespace qv
