// CVLDevice: connect, identity reply and login. Thread: service thread only.
#include "device/CVLDevice.h"

namespace qv {

void CVLDevice::Connect() {}

void CVLDevice::OnIdentityReply(const std::string& body, const std::string& context, int result) {}

bool CVLDevice::ApplyComponentConfig(const tinyxml2::XMLElement* element) { return false; }

bool CVLDevice::ListInputs() { return false; }
bool CVLDevice::ListRelays() { return false; }
bool CVLDevice::ListDoors() { return false; }
void CVLDevice::MarkStale(int type) {}
void CVLDevice::SweepStale(int type) {}

void CVLDevice::PollEvents() {}
void CVLDevice::OnEventsReply(const std::string& body, const std::string& context, int result) {}
void CVLDevice::OnStatesReply(const std::string& body, const std::string& context, int result) {}

void CVLDevice::PerformActions(const tinyxml2::XMLElement* firstDevice) {}

}  // namespace qv
