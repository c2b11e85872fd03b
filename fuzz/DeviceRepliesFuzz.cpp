// Fuzz target: a connected device's whole conversation with a hostile server. The input is cut
// at every "\n#~\n" into the replies to the requests below (an empty section keeps the sound
// reply), then the device connects, discovers, polls, performs actions for an operator and
// polls again; its configuration element is then checked against the reference.
// Thread: the fuzzer's.
#include <tinyxml2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "device/CVLDevice.h"
#include "support/RecordingHttp.h"
#include "support/ServiceReplyText.h"

namespace {

// One scripted reply: `prefix` selects the requests it answers, and an empty prefix stands for the
// default reply. A null `sound` means there is no fallback, so the input's section is used even
// when it is empty.
struct SRoute {
    const char* prefix;
    const char* sound;  // the reply of a well-behaved server
};

using qv::test::Item;
using qv::test::Row;
using qv::test::List;
using qv::test::LoginOk;
using qv::test::RowArray;

// Order of the sections in an input.
const std::vector<SRoute>& Routes() {
    static const std::string ismac = RowArray(Row(Item("CONNECTIONNAME", "Site") + Item("VOREDERAVEDVERSION", "7.2")));
    // The first row carries no UNIQUEID. The other three use 10, 20 and 31, the IDs in the door,
    // relay and input lists below, so these numbers have to change together.
    static const std::string states =
        RowArray(Row(Item("STATUSID", "4")) +
                 Row(Item("UNIQUEID", "10") + Item("OPENSTATE", "CLOSE") + Item("LOCKSTATE", "LOCKED")) +
                 Row(Item("UNIQUEID", "20") + Item("STATE", "ACTIVATED")) +
                 Row(Item("UNIQUEID", "31") + Item("STATE", "ALARM")));
    static const std::string events =
        RowArray(Row(Item("DT", "2019-09-01T13:05:09") + Item("ENUM", "202") + Item("UNIQUEID", "10") +
                     Item("P1ID", "10") + Item("P2TXT", "17, Ann") + Item("EVENTSEQ", "1")) +
                 Row(Item("DT", "2019-09-01T13:05:10") + Item("ENUM", "410") + Item("UNIQUEID", "10") +
                     Item("P3TXT", "Renamed")));
    // The 17 here is also the number that opens P2TXT in the first event row, so that row names
    // the operator of this login.
    static const std::string login = LoginOk("K1", "17");
    static const std::string inputs = List("Input", {{"31", "Contact"}});
    static const std::string relays = List("Relay", {{"20", "Gate"}});
    static const std::string doors = List("Door", {{"10", "Front"}});
    // A route's place in this table is the number of its section in the input, so inserting or
    // moving one changes the meaning of saved inputs. The `c_str()` pointers stay valid because
    // the strings they come from are static too.
    static const std::vector<SRoute> routes = {
        {"TessaroService/ismac", ismac.c_str()},
        {"TessaroService/Login", login.c_str()},
        {"TessaroService/Inputs?", inputs.c_str()},
        {"TessaroService/Relays?", relays.c_str()},
        {"TessaroService/Doors?", doors.c_str()},
        {"TessaroService/Doors/", "<Door><ID>10</ID><Description>Front</Description><FKDataDoorContact>31"
                                  "</FKDataDoorContact><FkPanelPartition>2</FkPanelPartition></Door>"},
        {"TessaroService/DoorsFeatures/", "<DoorFeatures><ID>10</ID><UTValue>7</UTValue></DoorFeatures>"},
        {"TessaroService/RelaysFeatures/", "<RelayFeatures><ID>20</ID><ATValue>4</ATValue></RelayFeatures>"},
        {"TessaroService/InputsFeatures/", "<InputFeatures><ID>31</ID><STValue>3</STValue></InputFeatures>"},
        {"TessaroService/ComponentsStates", states.c_str()},
        {"TessaroService/EventsAndStayAlive", events.c_str()},
        {"TessaroService/OperatorInfos/", "<StandardFault><Code>1</Code><Message>VOREDERAVED_COMMAND_INVALID"
                                          "</Message></StandardFault>"},
        {"TessaroService/Relays/", "<Relay><ID>20</ID><Description>Gate</Description></Relay>"},
        {"TessaroService/Inputs/", "<Input><ID>31</ID><Description>Contact</Description></Input>"},
        {"", "<ServiceCommandResult>ok</ServiceCommandResult>"},  // actions, renames, logout
        {"TessaroService/Relays?sdkey=", nullptr},                // the operator's lists
        {"TessaroService/Doors?sdkey=", nullptr},
        {"TessaroService/EventsAndStayAlive#2", nullptr},         // the second poll
    };
    return routes;
}

// The same text is the password in `kActions` and in the configuration below. All three must stay
// equal, or the log is checked for a string the device never receives.
const char* const kSecret = "fuzz-device-secret";

// The device number must match the one given to `Create`. The five actions are the single bits 1
// to 16, and just the first has a timeout.
const char* const kActions =
    "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"7\">"
    "<Operator ID=\"op\" Username=\"ann\" Password=\"fuzz-device-secret\"/>"
    "<Input ID=\"1\" Action=\"4\" TemporaryActionTimeout=\"5\"/><Input ID=\"2\" Action=\"1\"/>"
    "<Input ID=\"3\" Action=\"2\"/><Input ID=\"4\" Action=\"8\"/><Input ID=\"5\" Action=\"16\"/>"
    "</Device></AccessDevices></Orlin>";

// Notifications are ignored because the target itself drives every step.
class Observer : public qv::IEventObserver {
public:
    void OnNotify() override {}
};

// Pumps until every request of the conversation so far is answered and no job is left
// (bounded: a hostile server cannot keep the run going).
void Settle(qv::CVLDevice& device, const qv::test::RecordingHttp& http) {
    // Pumping goes on while either a request or a job is left, since a reply can start a job and a
    // job can send a request. After 5000 rounds it returns with work possibly still open, and the
    // next step runs regardless.
    for (int i = 0; i < 5000 && (http.PendingCount() > 0 || device.Busy()); ++i) device.PumpTransport();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::fuzz::InstallNullHost().ForbidInLog(kSecret);
    const std::vector<SRoute>& routes = Routes();
    std::vector<std::string> parts = qv::fuzz::SplitSections(data, size, routes.size());

    auto http = std::make_shared<qv::test::RecordingHttp>();
    for (size_t i = 0; i < routes.size(); ++i) {
        std::string prefix = routes[i].prefix;
        // This is a marker, not a request path; its section is used by the events route below.
        if (prefix == "TessaroService/EventsAndStayAlive#2") continue;
        // An empty section 0 gives the sound ismac reply, while an empty section 15 stays empty.
        // Testing `sound` for null first keeps a null pointer from being turned into a string.
        std::string reply = !parts[i].empty() || !routes[i].sound ? parts[i] : routes[i].sound;
        if (prefix.empty()) {
            http->SetDefault(reply);
        } else if (prefix == "TessaroService/Login") {
            http->ReplyOnce(prefix, reply);  // the device's own login; operators get the rest
            http->Reply(prefix, reply);
        } else if (prefix == "TessaroService/EventsAndStayAlive") {
            http->ReplyOnce(prefix, reply);
            // Events requests after the first get the last section, so the "#2" route must stay at
            // the end of the table.
            http->Reply(prefix, parts.back());
        } else {
            http->Reply(prefix, reply);
        }
    }

    auto observer = std::make_shared<Observer>();
    // The factory ignores address and port and returns the one prepared transport, so every
    // connection draws on the same replies and `Settle` sees all pending requests.
    std::shared_ptr<qv::CVLDevice> device = qv::CVLDevice::Create(
        7, observer, [&](const std::string&, const std::string&) { return std::static_pointer_cast<qv::IHttp>(http); });
    tinyxml2::XMLDocument config;
    config.Parse("<Device Number=\"7\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"1\" username=\"admin\" "
                 "password=\"fuzz-device-secret\"/>");
    device->ApplyConfig(config.FirstChildElement(), false);
    device->Connect();
    Settle(*device, *http);
    // The polls and actions are issued whatever state the replies left the device in, so a failed
    // or refused connection is exercised as well.
    device->PollEvents();
    Settle(*device, *http);
    tinyxml2::XMLDocument actions;
    actions.Parse(kActions);
    // The chain needs no null checks because `kActions` is a constant; a change to its nesting
    // must be followed here.
    const tinyxml2::XMLElement* first = actions.FirstChildElement("Orlin")->FirstChildElement("AccessDevices")
                                            ->FirstChildElement("Device");
    device->PerformActions(first);
    Settle(*device, *http);
    device->PollEvents();
    Settle(*device, *http);
    // The check comes before the stop, so it sees the configuration as the whole conversation left
    // it.
    qv::fuzz::CheckDeviceConfig(*device);
    device->Stop();
    return 0;
}
