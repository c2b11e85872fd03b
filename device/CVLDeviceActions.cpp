// CVLDevice: the host's actions on components, run under the operator's session.
// Thread: service thread only; the worker tick queues them, the pump carries them on.
#include "device/CVLDevice.h"

#include <cstring>

#include <tinyxml2.h>

#include "components/ModelNames.h"
#include "host/HostLink.h"
#include "operators/COperatorManager.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"

namespace qv {

namespace {
// The actions after input in its Device element, and the Device elements after that one,
// as a document of their own; null when there are none.
std::shared_ptr<tinyxml2::XMLDocument> RestOfActions(const tinyxml2::XMLElement* device,
                                                     const tinyxml2::XMLElement* input) {
    std::shared_ptr<tinyxml2::XMLDocument> rest = std::make_shared<tinyxml2::XMLDocument>();
    tinyxml2::XMLElement* first = rest->NewElement("Device");
    for (const tinyxml2::XMLAttribute* a = device->FirstAttribute(); a; a = a->Next())
        first->SetAttribute(a->Name(), a->Value());
    if (const tinyxml2::XMLElement* op = device->FirstChildElement("Operator"))
        first->InsertEndChild(op->DeepClone(rest.get()));
    bool any = false;
    for (const tinyxml2::XMLElement* next = input->NextSiblingElement("Input"); next;
         next = next->NextSiblingElement("Input")) {
        first->InsertEndChild(next->DeepClone(rest.get()));
        any = true;
    }
    if (any) rest->InsertEndChild(first);
    else rest->DeleteNode(first);
    for (const tinyxml2::XMLElement* later = device->NextSiblingElement("Device"); later;
         later = later->NextSiblingElement("Device")) {
        rest->InsertEndChild(later->DeepClone(rest.get()));
        any = true;
    }
    return any ? rest : nullptr;
}
}  // namespace

void CVLDevice::PerformActions(const tinyxml2::XMLElement* firstDevice) {
    // The elements for this device are kept for the job: the host's document is gone when
    // the job runs after the work before it.
    std::shared_ptr<tinyxml2::XMLDocument> mine = std::make_shared<tinyxml2::XMLDocument>();
    for (const tinyxml2::XMLElement* device = firstDevice; device;
         device = device->NextSiblingElement("Device")) {
        if (std::strcmp(device->Name(), "Device") != 0) continue;
        int number = 0;
        if (device->QueryIntAttribute("Number", &number) != tinyxml2::XML_SUCCESS ||
            number != m_settings.Number)
            continue;
        mine->InsertEndChild(device->DeepClone(mine.get()));
    }
    if (mine->FirstChildElement("Device")) Schedule(ActionsJob(mine));
}

Task<void> CVLDevice::ActionsJob(std::shared_ptr<tinyxml2::XMLDocument> devices) {
    for (const tinyxml2::XMLElement* device = devices->FirstChildElement("Device"); device;
         device = device->NextSiblingElement("Device")) {
        if (m_state != kConnected) {
            Log(50, "Cannot perform output action on device in '%s' state", StatusText(m_state));
            co_return;
        }
        std::string operatorId, sessionKey;
        int status = co_await m_operators->HandleOperator(device->FirstChildElement("Operator"), m_transport,
                                                          m_session, m_components, operatorId, sessionKey);
        m_operators->ReportOperatorStatus(operatorId);
        if (status != kConnected) continue;
        bool sessionGone = false;
        for (const tinyxml2::XMLElement* input = device->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input")) {
            const int result = co_await PerformAction(*input, operatorId, sessionKey);
            if (result == kInvalidOperatorSession && !sessionKey.empty() && sessionKey == SessionKey()) {
                // The device's own session is gone: the device logs in again, and the rest of
                // the document waits for the new session.
                std::shared_ptr<tinyxml2::XMLDocument> rest = RestOfActions(device, input);
                SessionLost();
                if (rest) m_work.EnqueueFront(ActionsJob(rest));
                co_return;
            }
            sessionGone |= result == kInvalidOperatorSession;
        }
        // A session the service forgot is not reported as connected again: each action of the
        // element has had its result, then the login is dropped.
        if (sessionGone) m_operators->DropLoginOf(operatorId);
    }
}

Task<int> CVLDevice::PerformAction(const tinyxml2::XMLElement& input, std::string operatorId, std::string sessionKey) {
    int id = 0, action = 0;
    if (input.QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS ||
        input.QueryIntAttribute("Action", &action) != tinyxml2::XML_SUCCESS)
        co_return kNoError;
    ComponentFinder key;
    key.id = id;
    std::shared_ptr<CModule> component = FindComponent(m_components, key);
    if (!component) co_return kNoError;
    int delay = -1;
    if (input.QueryIntAttribute("TemporaryActionTimeout", &delay) != tinyxml2::XML_SUCCESS) delay = -1;
    if (TraceOn())
        LogText(25, TypeName(component->Type()) + " action=" + ActionName(action) + " id=" + component->DeviceId() +
                        " timeout=" + std::to_string(delay) + " token=" + kCredentialMask);
    SServiceRequest request;
    Effects refusal;
    int result = component->PlanAction(action, delay, sessionKey.c_str(), request, refusal);
    for (const SEffect& effect : refusal) CarryOutAtOnce(effect);
    std::string failure;
    if (result == 0) {
        std::shared_ptr<IHttp> transport = m_transport;
        SHttpReply reply = co_await Request(transport, PutRequest(request.Path(sessionKey), ""));
        // A transfer that failed says so: the service never answered.
        if (reply.result != 0) {
            result = kConnectionError;
            failure = std::string(StatusText(result)) + " - " + TransferErrorText(reply.result);
        } else {
            result = ParseCommandResult(reply.body);
        }
    }
    if (result != 0) {
        m_operators->ReportOperatorActionResult(operatorId, id, result);
        Log(50, "error performing access control action: %s", failure.empty() ? StatusText(result) : failure.c_str());
    }
    co_return result;
}

}  // namespace qv
