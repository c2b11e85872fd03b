// Change notification without data: components -> device, devices -> plug-in.
// Thread: service thread (CEventGen calls OnNotify there).
#pragma once

namespace qv {

class IEventObserver {
public:
    virtual void OnNotify() = 0;
    virtual ~IEventObserver() {}
};

}  // namespace qv
