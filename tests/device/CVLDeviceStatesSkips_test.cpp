// States replies in full, with and without the skips of what repeats: two devices fed the same
// random sequences of states replies, events rows, actions, renames and reconnects tell the
// host the same, document for document and line for line (the documents' Time taken out: rows
// without DT are timed by the clock, as are the device's own status documents, whose
// Milliseconds go too; a component's document keeps its Milliseconds, its row's place).
#include <random>
#include <regex>

#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

// Each door brings a contact and a REX input, so the site has 4 * 2 + 4 = 12 inputs, 4 doors and 2
// relays. The door and relay vectors of the model are indexed by the same numbers that end the
// ids.
const int kDoors = 4;
const int kInputs = 4;  // plain inputs beside each door's contact and REX input
const int kRelays = 2;

// One device and its server.
struct SSide {
    // Each side has its own transport, since a reply scripted for one request is used up by the
    // side that asks. The host that hears both devices is shared, which is why Both runs the sides
    // one after the other.
    std::shared_ptr<RecordingHttp> http = std::make_shared<RecordingHttp>();
    std::shared_ptr<CountingObserver> plugin = std::make_shared<CountingObserver>();
    std::shared_ptr<CVLDevice> device;
};

// What the server says of its components, as its states rows.
struct SModel {
    std::vector<std::string> doorOpen = std::vector<std::string>(kDoors, "CLOSE");
    std::vector<bool> doorLocked = std::vector<bool>(kDoors, true);
    std::vector<bool> readerDisabled = std::vector<bool>(kDoors, false);
    std::vector<bool> armed = std::vector<bool>(kDoors, false);
    std::map<std::string, std::string> inputState;  // by id
    std::vector<bool> relayActive = std::vector<bool>(kRelays, false);
};

std::string Door(int k) { return "D" + std::to_string(k); }
std::string Contact(int k) { return "C" + std::to_string(k); }
std::string Rex(int k) { return "X" + std::to_string(k); }
std::string Plain(int k) { return "I" + std::to_string(k); }
std::string Relay(int k) { return "R" + std::to_string(k); }

// The parameter seeds the random choices. Every step draws its choices before it calls Both, so
// the step given to Both draws nothing and the two devices get identical input. A draw inside it
// would feed the sides different data and fail the comparison for no fault of the device.
class StatesSkipsTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        for (SSide* side : {&skipping, &whole}) {
            SSide& s = *side;
            // The factory holds a reference to the side, which works because both sides are
            // members of the fixture and stay in place as long as their devices.
            s.device = CVLDevice::Create(7, s.plugin, [&s](const std::string&, const std::string&) {
                return std::static_pointer_cast<IHttp>(s.http);
            });
        }
        // This setting is the one difference between the two devices, so a difference in what they
        // tell the host comes from the skips.
        whole.device->SetSkipsRepeats(false);
        for (int k = 0; k < kDoors; ++k) {
            model.inputState[Contact(k)] = "NORMAL";
            model.inputState[Rex(k)] = "NORMAL";
        }
        for (int k = 0; k < kInputs; ++k) model.inputState[Plain(k)] = "NORMAL";
        for (int k = 0; k < kInputs; ++k) inputNames[Plain(k)] = "Input " + std::to_string(k);
    }

    // The names of plain inputs come from inputNames, so a list built after a rename carries the
    // new name. Contacts and REX inputs keep their fixed names.
    std::string InputList() const {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int k = 0; k < kDoors; ++k) {
            entries.push_back({Contact(k), "Contact " + std::to_string(k)});
            entries.push_back({Rex(k), "Exit " + std::to_string(k)});
        }
        for (int k = 0; k < kInputs; ++k) entries.push_back({Plain(k), inputNames.at(Plain(k))});
        return List("Input", entries);
    }

    void Script(SSide& s) {
        s.http->SetDefault(kOk);
        s.http->Reply("TessaroService/ismac", Rows({{{"CONNECTIONNAME", "Site"}, {"VOREDERAVEDVERSION", "4.2"}}}));
        s.http->Reply("TessaroService/Login", LoginOk("KEY1"));
        s.http->Reply("TessaroService/Inputs", InputList());
        s.http->Reply("TessaroService/InputsFeatures", "<InputFeatures><STValue>11</STValue></InputFeatures>");
        std::vector<std::pair<std::string, std::string>> relays, doors;
        for (int k = 0; k < kRelays; ++k) relays.push_back({Relay(k), "Relay " + std::to_string(k)});
        s.http->Reply("TessaroService/Relays", List("Relay", relays));
        s.http->Reply("TessaroService/RelaysFeatures", "<RelayFeatures><ATValue>9</ATValue></RelayFeatures>");
        for (int k = 0; k < kDoors; ++k) {
            // With four doors, D1 and D3 get the partitions P1 and P3, while D0 and D2 have "0" in
            // that place. The same k % 2 test must hold in StatesReply, EventRow and ChangeModel.
            doors.push_back({Door(k), "Door " + std::to_string(k)});
            // Every other door has a partition (its own id "P" + k).
            s.http->Reply("TessaroService/Doors/" + Door(k),
                          DoorRecord(Door(k), Contact(k), Rex(k), k % 2 ? "P" + std::to_string(k) : "0"));
        }
        s.http->Reply("TessaroService/Doors", List("Door", doors));
        s.http->Reply("TessaroService/DoorsFeatures", "<DoorFeatures><UTValue>7</UTValue></DoorFeatures>");
        s.http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
        s.http->Reply("TessaroService/ComponentsStates", StatesReply());
    }

    // Every component the device asks for, in full, in one order.
    std::string StatesReply() {
        // The id rises with each call, from 101 on, even when the model has not changed. A reply
        // that repeats all component rows therefore still differs from the last one in its first
        // row.
        std::vector<Items> rows = {{{"STATUSID", std::to_string(++statusId)}}};
        for (int k = 0; k < kDoors; ++k) {
            // A row of the door's partition reaches the door and none of its members.
            if (k % 2) rows.push_back({{"UNIQUEID", "P" + std::to_string(k)}, {"ARMED", model.armed[k] ? "1" : "0"}});
            // For k = 1 the rows run P1, C1, X1, D1, and for k = 0 they run C0, X0, D0. With the
            // status row, four plain inputs and two relays, a reply has 1 + 2 + 12 + 4 + 2 = 21
            // rows.
            rows.push_back({{"UNIQUEID", Contact(k)}, {"STATE", model.inputState[Contact(k)]}});
            rows.push_back({{"UNIQUEID", Rex(k)}, {"STATE", model.inputState[Rex(k)]}});
            Items door = {{"UNIQUEID", Door(k)},
                          {"OPENSTATE", model.doorOpen[k]},
                          {"LOCKSTATE", model.doorLocked[k] ? "LOCKED" : "UNLOCKED"},
                          {"READERDISABLE", model.readerDisabled[k] ? "1" : "0"}};
            // The door's own row repeats the ARMED of its partition's row. Both read
            // model.armed[k], so within one reply they agree.
            if (k % 2) door.push_back({"ARMED", model.armed[k] ? "1" : "0"});
            rows.push_back(door);
        }
        for (int k = 0; k < kInputs; ++k) rows.push_back({{"UNIQUEID", Plain(k)}, {"STATE", model.inputState[Plain(k)]}});
        for (int k = 0; k < kRelays; ++k)
            rows.push_back({{"UNIQUEID", Relay(k)}, {"STATE", model.relayActive[k] ? "ACTIVATED" : "DEACTIVATED"}});
        return Rows(rows);
    }

    // What one side told the host during a step, the clock taken out.
    std::vector<std::string> Told() {
        // Only the value is emptied and the attribute stays, so a document that has a Time on one
        // side alone still counts as a difference.
        static const std::regex time(" Time=\"[0-9]+\"");
        static const std::regex milliseconds(" Milliseconds=\"[0-9]+\"");
        std::vector<std::string> out;
        for (const SCaptured& message : host->Messages()) {
            std::string text = std::regex_replace(message.text, time, " Time=\"\"");
            if (text.find(" Connected=\"") != std::string::npos)
                text = std::regex_replace(text, milliseconds, " Milliseconds=\"\"");
            // The kind and the log level become part of the text, so the same line logged at
            // another level is a mismatch too.
            out.push_back((message.IsDocument() ? "doc " : "log " + std::to_string(message.level) + " ") + text);
        }
        // The host is shared, so it is emptied here; otherwise the second side's list would begin
        // with the first side's messages.
        host->Clear();
        return out;
    }

    // Runs the step on both sides; both must tell the host the same.
    template <class Step>
    void Both(const char* what, Step step) {
        host->Clear();
        std::vector<std::string> told[2];
        SSide* sides[2] = {&skipping, &whole};
        // Each side runs the step and settles completely before the other starts, so the messages
        // in the host belong to one side when Told takes them.
        for (int i = 0; i < 2; ++i) {
            step(*sides[i]);
            Settle(*sides[i]);
            told[i] = Told();
        }
        // Finds the first message that differs. If one side told 5 messages and the other only the
        // first 4 of them, first stops at 4, the check fails on the longer side, and the shorter
        // one prints as (none).
        size_t first = 0;
        while (first < told[0].size() && first < told[1].size() && told[0][first] == told[1][first]) ++first;
        ASSERT_TRUE(first == told[0].size() && first == told[1].size())
            << what << " at step " << stepNumber << ", message " << first << " of " << told[0].size() << " / "
            << told[1].size() << ":\n  with skips: " << (first < told[0].size() ? told[0][first] : "(none)")
            << "\n  reading all: " << (first < told[1].size() ? told[1][first] : "(none)");
        ASSERT_EQ(skipping.device->GetState(), whole.device->GetState()) << what << " at step " << stepNumber;
    }

    void Settle(SSide& s) {
        // Pumps until no request is pending and the device is idle, because answering one request
        // can lead to the next. The bound ends the loop if a device never comes to rest.
        for (int i = 0; i < 20000 && (s.http->PendingCount() > 0 || s.device->Busy()); ++i) s.device->PumpTransport();
        ASSERT_EQ(s.http->PendingCount(), 0u);
    }

    // The list must not be empty, as the size is the divisor. Below likewise needs n above zero
    // and gives 0 to n - 1.
    std::string Pick(const std::vector<std::string>& from) { return from[random() % from.size()]; }
    int Below(int n) { return static_cast<int>(random() % n); }
    std::string AnyInput() {
        // k runs from 0 to 7. Values 4 to 7 are the plain inputs I0 to I3, and 0 to 3 pick a door
        // whose contact or REX input is then chosen by an even draw.
        const int k = Below(kDoors + kInputs);
        if (k >= kDoors) return Plain(k - kDoors);
        return Below(2) ? Contact(k) : Rex(k);
    }

    // The server's states change (its next states reply says so) without an events row, or
    // with one; or an events row says what the states do not (yet).
    Items EventRow() {
        // The row leaves the model untouched, so the next states reply may contradict it. A skip
        // that compared only one states reply with the last would miss that the row changed the
        // component in between.
        Items row;
        const int kind = Below(8);
        // Half the rows carry a DT, with a minute from 13:00 to 13:09 drawn afresh, so a later row
        // may have an earlier or equal time.
        if (Below(2)) row.push_back({"DT", "2019/09/01 13:0" + std::to_string(Below(10)) + ":00"});
        if (kind == 0) {
            const std::string id = AnyInput();
            row.push_back({"UNIQUEID", id});
            row.push_back({"STATE", Pick({"NORMAL", "ALARM", "NORMAL_NOTSUPERVISED", "ALARM_NOTSUPERVISED"})});
        } else if (kind == 1) {
            row.push_back({"UNIQUEID", Door(Below(kDoors))});
            row.push_back({"OPENSTATE", Pick({"OPEN", "CLOSE", "FORCED", "OPENTOOLONG"})});
        } else if (kind == 2) {
            row.push_back({"UNIQUEID", Door(Below(kDoors))});
            row.push_back({"ENUM", Pick({"202", "204", "200", "120", "500", "501", "99", "100"})});
            row.push_back({"P2TXT", "4711,Holder"});
        } else if (kind == 3) {
            row.push_back({"UNIQUEID", Rex(Below(kDoors))});
            row.push_back({"ENUM", Pick({"86", "88"})});
        } else if (kind == 4) {
            const int k = Below(kDoors);
            // Arming rows name the partition for doors 1 and 3 and the door itself for 0 and 2.
            // ARMED is drawn apart from ENUM, so all their combinations can occur.
            row.push_back({"UNIQUEID", k % 2 ? "P" + std::to_string(k) : Door(k)});
            row.push_back({"ENUM", Pick({"62", "63", "64", "65", "68", "69"})});
            row.push_back({"ARMED", Below(2) ? "1" : "0"});
        } else if (kind == 5) {
            row.push_back({"UNIQUEID", Contact(Below(kDoors))});
            row.push_back({"ENUM", "120"});
        } else if (kind == 6) {
            row.push_back({"UNIQUEID", Relay(Below(kRelays))});
            row.push_back({"STATE", Pick({"ACTIVATED", "DEACTIVATED"})});
        } else {
            row.push_back({"UNIQUEID", Door(Below(kDoors))});
            row.push_back({"LOCKSTATE", Pick({"LOCKED", "UNLOCKED"})});
            row.push_back({"READERDISABLE", Pick({"0", "1"})});
        }
        return row;
    }

    void ChangeModel() {
        const int kind = Below(5);
        // Pick may return the value already held, in which case nothing changes. The locks,
        // readers, partitions and relays below are flipped, so those draws do change the model.
        if (kind == 0) model.inputState[AnyInput()] = Pick({"NORMAL", "ALARM", "NORMAL_NOTSUPERVISED"});
        if (kind == 1) model.doorOpen[Below(kDoors)] = Pick({"OPEN", "CLOSE", "FORCED", "OPENTOOLONG"});
        if (kind == 2) {
            const int k = Below(kDoors);
            model.doorLocked[k] = !model.doorLocked[k];
        }
        if (kind == 3) {
            const int k = Below(kDoors);
            if (k % 2) model.armed[k] = !model.armed[k];
            else model.readerDisabled[k] = !model.readerDisabled[k];
        }
        if (kind == 4) {
            const int k = Below(kRelays);
            model.relayActive[k] = !model.relayActive[k];
        }
    }

    void Poll() {
        // One poll in four may change the model, by 0 to 3 changes, so at least 13 in 16 polls
        // repeat the component rows of the model as they were. These repeats are what the skips
        // act on.
        const int changes = Below(4) == 0 ? Below(4) : 0;
        for (int i = 0; i < changes; ++i) ChangeModel();
        std::vector<Items> events;
        // One poll in three brings 1 to 3 events rows. The loop draws its count once, at the
        // start.
        if (Below(3) == 0)
            for (int i = Below(3) + 1; i > 0; --i) events.push_back(EventRow());
        // Built once for both sides, so they receive the same status id as well as the same rows.
        const std::string states = StatesReply();
        const std::string eventsReply = Rows(events);
        Both("poll", [&](SSide& s) {
            s.http->Reply("TessaroService/ComponentsStates", states);
            if (!events.empty()) s.http->ReplyOnce("TessaroService/EventsAndStayAlive", eventsReply);
            s.device->PollEvents();
        });
    }

    // Looks the component up in the skipping device and uses its host id for both, which relies on
    // the two devices numbering their components alike. Gives -1 if no component has this id and
    // type.
    int HostId(const std::string& deviceId, unsigned type) const {
        for (const auto& c : skipping.device->Components())
            if (c->DeviceId() == deviceId && c->Type() == type) return c->ID();
        return -1;
    }

    void Act() {
        const int kind = Below(3);
        std::string element;
        if (kind == 0) element = "<Input ID=\"" + std::to_string(HostId(Door(Below(kDoors)), kTypeDoor)) +
                                 "\" Action=\"" + Pick({"2", "4", "128", "256", "512"}) + "\"/>";
        if (kind == 1) element = "<Input ID=\"" + std::to_string(HostId(Relay(Below(kRelays)), kTypeRelay)) +
                                 "\" Action=\"" + Pick({"32", "64"}) + "\"/>";
        if (kind == 2) element = "<Input ID=\"" + std::to_string(HostId(Plain(Below(kInputs)), kTypeInput)) +
                                 "\" Action=\"" + Pick({"1024", "2048", "4096"}) + "\"/>";
        Element document("<AccessDevices><Device Number=\"7\">" + element + "</Device></AccessDevices>");
        Both("action", [&](SSide& s) { s.device->PerformActions(document.get()->FirstChildElement("Device")); });
    }

    // The service renames an input: its row, and the list read again has the name.
    void RenameRow() {
        const std::string id = Plain(Below(kInputs));
        // The counter is shared with Configure and starts at 0, while the inputs begin as "Input
        // 0" to "Input 3". From 4 on, the name is one that no input has had before.
        inputNames[id] = "Input " + std::to_string(++renames);
        const std::string list = InputList();
        const std::string row = Rows({{{"ENUM", "420"}, {"UNIQUEID", id}, {"P3TXT", inputNames[id]}}});
        Both("rename row", [&](SSide& s) {
            // The new list is in place before the poll delivers the rename row, so a list read
            // because of that row has the new name. It stays for later reconnects.
            s.http->Reply("TessaroService/Inputs", list);
            s.http->ReplyOnce("TessaroService/EventsAndStayAlive", row);
            s.device->PollEvents();
        });
    }

    // The host renames a component, or changes its settings.
    void Configure() {
        const int door = HostId(Door(Below(kDoors)), kTypeDoor);
        const std::string child = Below(2) ? "<Input ID=\"" + std::to_string(door) + "\" Name=\"Door " +
                                                 std::to_string(++renames) + "\"/>"
                                           : "<Input ID=\"" + std::to_string(door) + "\" EnableEventMeta=\"" +
                                                 (Below(2) ? "1" : "0") + "\"/>";
        // The device's attributes are those of the connect step, so the child element is all that
        // is new in this configuration.
        Element element("<Device " + settings + ">" + child + "</Device>");
        Both("configure", [&](SSide& s) { s.device->ApplyConfig(element.get(), false); });
    }

    void Reconnect() {
        Both("reconnect", [&](SSide& s) {
            s.device->Stop();
            s.device->Connect();
        });
    }

    // Declared before the two sides and so destroyed after them; the devices are gone before the
    // host is.
    ScopedHost host;
    SSide skipping, whole;
    SModel model;
    std::map<std::string, std::string> inputNames;
    std::mt19937 random;
    int statusId = 100;
    int renames = 0;
    // Kept as a member so that Both can name the step in a failure message. It is still 0 during
    // the connect step, which the message tells apart by its name.
    int stepNumber = 0;
    const std::string settings =
        "Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" password=\"Sesame-42\"";
};

TEST_P(StatesSkipsTest, SkipsTellTheHostWhatReadingEverythingTells) {
    // Seeding comes before the first draw, so a failing seed repeats the same choices when run
    // again.
    random.seed(GetParam());
    Both("connect", [&](SSide& s) {
        Element element("<Device " + settings + "/>");
        s.device->ApplyConfig(element.get(), false);
        Script(s);
        s.device->Connect();
    });
    // Without this check, two devices that both failed to connect would agree with each other
    // through all the steps and the test would show nothing.
    ASSERT_EQ(skipping.device->GetState(), 3);
    for (stepNumber = 0; stepNumber < 300; ++stepNumber) {
        const int kind = Below(40);
        // Of 40 values, 32 poll, 3 act, 2 rename an input at the service, 2 configure and 1
        // reconnects. Over 300 steps that is about 240 polls and 7 or 8 reconnects.
        if (kind < 32) Poll();
        else if (kind < 35) Act();
        else if (kind < 37) RenameRow();
        else if (kind < 39) Configure();
        else Reconnect();
        // A failed ASSERT returns only from the function it stands in, so the loop has to stop
        // itself; otherwise one difference would be followed by many that stem from it.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, StatesSkipsTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace test
}  // namespace qv
