// The default device factory: the real server device. Thread: service thread.
#include "plugin/DeviceFactory.h"

#include "device/CVLDevice.h"

namespace qv {

std::shared_ptr<CDevice> CreateVLDevice(int number,
                                        const std::shared_ptr<IEventObserver>& observer) {
    return CVLDevice::Create(number, observer);
}

}  // namespace qv
