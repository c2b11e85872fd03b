// How the plug-in makes a device for a configured server. The default makes the real
// server device; tests hand the plug-in a factory of their own. Thread: service thread.
#pragma once

#include <functional>
#include <memory>

#include "device/CDevice.h"

namespace qv {

// Creates device number and makes observer (the plug-in) its first observer.
typedef std::function<std::shared_ptr<CDevice>(int number,
                                               const std::shared_ptr<IEventObserver>& observer)>
    DeviceFactory;

std::shared_ptr<CDevice> CreateVLDevice(int number,
                                        const std::shared_ptr<IEventObserver>& observer);

}  // namespace qv
