// Device base. Thread: service thread.
#include "device/CDevice.h"

namespace qv {

CDevice::CDevice(int number) { m_settings.Number = number; }
CDevice::~CDevice() {}
void CDevice::Enable() { m_settings.Enabled = true; }
void CDevice::Disable() { m_settings.Enabled = false; }

bool CDevice::TakePendingChange() {
    bool pending = m_pendingChange;
    m_pendingChange = false;
    return pending;
}

}  // namespace qv
