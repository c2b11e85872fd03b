// Device base. Thread: service thread.
#include "device/CDevice.h"

#include "service/StatusCodes.h"

namespace qv {

// Keeps error code and text in step: the code-only SetError looks up its text and calls the other.
CDevice::CDevice(int number) { m_settings.Number = number; }
CDevice::~CDevice() {}

void CDevice::SetError(int code) { SetError(code, StatusText(code)); }

void CDevice::SetError(int code, const std::string& text) {
    m_errorCode = code;
    m_errorText = text;
}

}  // namespace qv
