// CVLDevice: the host's actions on components, judged when their document comes and run
// under the operator's session once their turn comes. Thread: service thread only; the
// worker tick hands the documents over, the pump carries the jobs on.
#include "device/CVLDevice.h"

#include <cstring>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "components/ModelNames.h"
#include "host/HostLink.h"
#include "operators/COperatorManager.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/ReplyLimits.h"
#include "service/TransferFailure.h"

namespace qv {

struct CVLDevice::SActionBatch {
    // The document's Device elements for this device, kept for the job: the host's document
    // is gone when the job runs.
    tinyxml2::XMLDocument document;
    // The ledger's ticket of each accepted action, by its element in the document.
    std::vector<std::pair<const tinyxml2::XMLElement*, uint32_t>> tickets;

    uint32_t TicketOf(const tinyxml2::XMLElement* input) const {
        for (const auto& entry : tickets)
            if (entry.first == input) return entry.second;
        return 0;
    }
    // The tickets of one Device element's actions.
    std::vector<uint32_t> TicketsOf(const tinyxml2::XMLElement* device) const {
        std::vector<uint32_t> out;
        for (const tinyxml2::XMLElement* input = device->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input"))
            if (uint32_t ticket = TicketOf(input)) out.push_back(ticket);
        return out;
    }
};

void CVLDevice::PerformActions(const tinyxml2::XMLElement* firstDevice) {
    if (std::shared_ptr<SActionBatch> batch = Accept(firstDevice)) Schedule(ActionsJob(batch));
}

std::shared_ptr<CVLDevice::SActionBatch> CVLDevice::Accept(const tinyxml2::XMLElement* firstDevice) {
    std::shared_ptr<SActionBatch> batch = std::make_shared<SActionBatch>();
    for (const tinyxml2::XMLElement* device = firstDevice; device; device = device->NextSiblingElement("Device")) {
        int number = 0;
        if (std::strcmp(device->Name(), "Device") != 0 ||
            device->QueryIntAttribute("Number", &number) != tinyxml2::XML_SUCCESS || number != m_settings.Number)
            continue;
        // Judged now: a device that is not connected carries out nothing of it, ever.
        if (!IsLoggedIn(Phase())) {
            Log(50, "Cannot perform output action on device in '%s' state", StatusText(GetState()));
            return nullptr;
        }
        batch->document.InsertEndChild(device->DeepClone(&batch->document));
    }
    if (!batch->document.FirstChildElement("Device")) return nullptr;
    for (const tinyxml2::XMLElement* device = batch->document.FirstChildElement("Device"); device;
         device = device->NextSiblingElement("Device")) {
        const tinyxml2::XMLElement* op = device->FirstChildElement("Operator");
        const char* operatorId = op ? op->Attribute("ID") : nullptr;
        for (const tinyxml2::XMLElement* input = device->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input")) {
            int id = 0, action = 0;
            if (input->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS ||
                input->QueryIntAttribute("Action", &action) != tinyxml2::XML_SUCCESS)
                continue;
            // The component is looked up again when the action goes out (the site may be
            // read meanwhile); one that is gone then skips it.
            std::shared_ptr<CModule> component = m_site.Find(id);
            batch->tickets.emplace_back(input,
                                        m_actions.Accept(operatorId ? operatorId : "", id, component.get(), action));
        }
    }
    return batch;
}

Task<void> CVLDevice::ActionsJob(std::shared_ptr<SActionBatch> batch) {
    m_sendingBatch = batch;
    for (const tinyxml2::XMLElement* device = batch->document.FirstChildElement("Device"); device;
         device = device->NextSiblingElement("Device")) {
        const bool on = co_await ActionsOf(batch, device);
        if (!on) {
            // The rest waits for a new connection, within the limits of its actions.
            m_sendingBatch.reset();
            m_work.EnqueueFront(ActionsJob(batch));
            co_return;
        }
    }
    m_sendingBatch.reset();
}

Task<bool> CVLDevice::ActionsOf(std::shared_ptr<SActionBatch> batch, const tinyxml2::XMLElement* device) {
    const std::vector<uint32_t> tickets = batch->TicketsOf(device);
    bool waiting = tickets.empty();  // an element without actions still has its operator handled
    for (uint32_t ticket : tickets) waiting = waiting || m_actions.Waiting(ticket);
    if (!waiting) co_return true;  // each of its actions was given up with its line
    if (Phase() != EPhase::kConnected) co_return false;
    std::string operatorId, sessionKey;
    const int status = co_await m_operators->HandleOperator(device->FirstChildElement("Operator"),
                                                            m_link->Transport(), m_link->Session(),
                                                            m_site.Components(), operatorId, sessionKey);
    m_operators->ReportOperatorStatus(operatorId);
    if (status != kConnected) {
        // The operator's status tells the host; its actions are dropped.
        for (uint32_t ticket : tickets) m_actions.Done(ticket);
        co_return true;
    }
    bool sessionGone = false;
    for (const tinyxml2::XMLElement* input = device->FirstChildElement("Input"); input;
         input = input->NextSiblingElement("Input")) {
        const uint32_t ticket = batch->TicketOf(input);
        if (ticket == 0 || !m_actions.Waiting(ticket)) continue;
        if (Phase() != EPhase::kConnected) co_return false;
        if (!m_actions.Take(ticket)) continue;  // its time was up: given up with its line
        const int result = co_await PerformAction(*input, operatorId, sessionKey);
        m_actions.Done(ticket);
        if (result == kInvalidOperatorSession && !sessionKey.empty() && sessionKey == m_link->SessionKey()) {
            // The device's own session is gone: the device logs in again, and the rest of
            // the document waits for the new session.
            SessionLost();
            co_return false;
        }
        sessionGone |= result == kInvalidOperatorSession;
    }
    // A session the service forgot is not reported as connected again: each action of the
    // element has had its result, then the login is dropped.
    if (sessionGone) m_operators->DropLoginOf(operatorId);
    co_return true;
}

Task<int> CVLDevice::PerformAction(const tinyxml2::XMLElement& input, std::string operatorId, std::string sessionKey) {
    int id = 0, action = 0;
    if (input.QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS ||
        input.QueryIntAttribute("Action", &action) != tinyxml2::XML_SUCCESS)
        co_return kNoError;
    std::shared_ptr<CModule> component = m_site.Find(id);
    if (!component) co_return kNoError;
    int delay = -1;
    if (input.QueryIntAttribute("TemporaryActionTimeout", &delay) != tinyxml2::XML_SUCCESS) delay = -1;
    if (TraceOn())
        LogText(25, TypeName(component->Type()) + " action=" + ActionName(action) + " id=" + component->DeviceId() +
                        " timeout=" + std::to_string(delay) + " token=" + kCredentialMask);
    SServiceRequest request;
    Effects refusal;
    int result = component->PlanAction(action, delay, sessionKey.c_str(), request, refusal);
    for (const SEffect& effect : refusal) m_handout.CarryOutAtOnce(effect);
    std::string failure;
    if (result == 0) {
        SHttpReply reply = co_await Request(m_link->Transport(), PutRequest(request.Path(sessionKey), "", kActionReplyBytes));
        // A transfer that failed says so: the service never answered.
        if (reply.result != 0) {
            result = kConnectionError;
            failure = std::string(StatusText(result)) + " - " + TransferFailureText(reply);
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
