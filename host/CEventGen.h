// CEventGen ("event generator"): the observer list of a watched object, a device or a
// component, which tells its observers of a change (without data). Thread: service thread.
//
// Observers are held weakly: a device observes its components and the plug-in observes its
// devices, while each owns the other side, so strong references would keep both alive
// forever if a stop were ever missed.
#pragma once

#include <memory>
#include <vector>

#include "host/IEventObserver.h"

namespace qv {

class CEventGen {
public:
    // Appends the observer unless it is already in the list.
    void AddObserver(const std::shared_ptr<IEventObserver>& observer);
    void RemoveObserver(const std::shared_ptr<IEventObserver>& observer);
    // OnNotify on each live observer, in the order they were added.
    void NotifyObservers();

private:
    std::vector<std::weak_ptr<IEventObserver>> m_observers;
};

}  // namespace qv
