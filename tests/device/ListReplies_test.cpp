// CVLDevice reading its list replies from their text: the trace of a states reply is still the
// document as received, printed compactly.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

TEST_F(DeviceTest, StatesReplyTraceIsTheReplyAsReceived) {
    ConnectDevice();
    host->SetTraceLevel(25);
    http->Reply("TessaroService/ComponentsStates",
                "<?xml version=\"1.0\"?>\r\n<ArrayOfVorederAvedDataRow xmlns=\"urn:x\">\r\n " +
                    Row(Item("STATUSID", "9")) + "\r\n " + Row(Item("P3TXT", "A &amp; B\r\n")) +
                    "\r\n</ArrayOfVorederAvedDataRow>\r\n");
    device->PollEvents();
    Settle();
    EXPECT_TRUE(host->AnyLogContains(
        "name=state,dir=in,xml={?xml version=\"1.0\"?}{ArrayOfVorederAvedDataRow xmlns=\"urn:x\"}"
        "{VorederAvedDataRow}{item}{key}{string}STATUSID{/string}{/key}{value}{VorederAvedDataValue}{Value}9{/Value}"
        "{/VorederAvedDataValue}{/value}{/item}{/VorederAvedDataRow}{VorederAvedDataRow}{item}{key}{string}P3TXT"
        "{/string}{/key}{value}{VorederAvedDataValue}{Value}A &amp; B\n{/Value}{/VorederAvedDataValue}{/value}"
        "{/item}{/VorederAvedDataRow}{/ArrayOfVorederAvedDataRow}"));
    http->ClearRequests();
    device->PollEvents();
    EXPECT_EQ(PathsStarting("TessaroService/ComponentsStates").at(0).substr(
                  PathsStarting("TessaroService/ComponentsStates").at(0).find("&statusid=")),
              "&statusid=9");
}

}  // namespace
}  // namespace test
}  // namespace qv
