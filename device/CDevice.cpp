// Device base. Thread: service thread.
#include "device/CDevice.h"

#include "service/StatusCodes.h"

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

void CDevice::SetError(int code) { SetError(code, StatusText(code)); }

void CDevice::SetError(int code, const std::string& text) {
    m_errorCode = code;
    m_errorText = text;
}

}  // namespace qv
