// Device base. Thread: service thread.
#include "device/CDevice.h"

namespace qv {

CDevice::CDevice(int number) { m_settings.Number = number; }
CDevice::~CDevice() {}

}  // namespace qv
