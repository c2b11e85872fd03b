// Tests of one transport pump pass: every device once, the rotating start, failing turns.
// Thread: the test's own thread.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "device/CDevice.h"
#include "plugin/CZudodiVO.h"

namespace qv {
namespace {

// A device that records its transport turns in the order shared by all devices of a test.
class TurnDevice : public CDevice {
public:
    TurnDevice(int number, std::vector<int>& order) : CDevice(number), m_order(order) {}
    void Connect() override {}
    void Stop() override {}
    void WriteConfig(CXmlWriter&) override {}
    void ReportStatus(int) override {}
    bool ApplyConfig(const tinyxml2::XMLElement*, bool) override { return false; }
    void PollEvents() override {}
    void PerformActions(const tinyxml2::XMLElement*) override {}
    void PumpTransport() override {
        m_order.push_back(m_settings.Number);
        if (throws) throw std::runtime_error("handler failed");
    }

    bool throws = false;

private:
    std::vector<int>& m_order;
};

class PumpPassTest : public ::testing::Test {
protected:
    void MakeDevices(int count) {
        for (int n = 0; n < count; ++n) devices.push_back(std::make_shared<TurnDevice>(n, order));
    }
    void Pass(size_t first) {
        CZudodiVO::PumpPass(std::vector<std::shared_ptr<CDevice>>(devices.begin(), devices.end()), first);
    }

    std::vector<int> order;
    std::vector<std::shared_ptr<TurnDevice>> devices;
};

TEST_F(PumpPassTest, EachPassStartsOneDeviceFurtherOn) {
    MakeDevices(4);
    Pass(0);
    Pass(1);
    Pass(5);  // wraps round the list
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 0, 1, 2, 3, 0}));
}

TEST_F(PumpPassTest, AFailingDeviceDoesNotCostTheOthersTheirTurn) {
    MakeDevices(3);
    devices[1]->throws = true;
    Pass(0);
    Pass(1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 1, 2, 0}));
}

TEST_F(PumpPassTest, NoDevicesIsAnEmptyPass) {
    Pass(3);
    EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace qv
