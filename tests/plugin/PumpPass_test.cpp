// Tests of one transport pump pass: the shared wait budget and the rotating start.
// Thread: the test's own thread; the clock is a counter the fake devices advance.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "device/CDevice.h"
#include "plugin/CZudodiVO.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A device whose transport turn spends up to `spends` ms of the wait it is given.
class WaitingDevice : public CDevice {
public:
    WaitingDevice(int number, steady_clock::time_point& clock, std::vector<int>& order, int spends)
        : CDevice(number), m_clock(clock), m_order(order), m_spends(spends) {}
    void Connect() override {}
    void Stop() override {}
    void WriteConfig(tinyxml2::XMLElement*) override {}
    void ReportStatus(int) override {}
    bool ApplyConfig(const tinyxml2::XMLElement*, bool) override { return false; }
    void PollEvents() override {}
    void PerformActions(const tinyxml2::XMLElement*) override {}
    void PumpTransportFor(int waitMs) override {
        waits.push_back(waitMs);
        m_order.push_back(m_settings.Number);
        if (throws) throw std::runtime_error("handler failed");
        m_clock += milliseconds(std::min(waitMs, m_spends));
    }

    std::vector<int> waits;
    bool throws = false;

private:
    steady_clock::time_point& m_clock;
    std::vector<int>& m_order;
    int m_spends;
};

class PumpPassTest : public ::testing::Test {
protected:
    void MakeDevices(int count, int spends) {
        for (int n = 0; n < count; ++n)
            devices.push_back(std::make_shared<WaitingDevice>(n, clock, order, spends));
    }
    void Pass(size_t first) {
        steady_clock::time_point start = clock;
        CZudodiVO::PumpPass(Base(), first, kPeriod, [this] { return clock; });
        held.push_back(std::chrono::duration_cast<milliseconds>(clock - start).count());
    }
    std::vector<std::shared_ptr<CDevice>> Base() const {
        return std::vector<std::shared_ptr<CDevice>>(devices.begin(), devices.end());
    }

    const milliseconds kPeriod{100};
    steady_clock::time_point clock{};
    std::vector<int> order;
    std::vector<long long> held;
    std::vector<std::shared_ptr<WaitingDevice>> devices;
};

// Devices that spend all of their wait (slow servers) or a part of it.
struct SBudgetCase {
    const char* name;
    int devices;
    int spends;      // ms each device spends of its wait at most
    int waitedTurns; // devices given a wait > 0 in one pass
};

class PumpBudgetTest : public PumpPassTest, public ::testing::WithParamInterface<SBudgetCase> {};

TEST_P(PumpBudgetTest, OnePassHoldsAtMostOnePeriodAndServesEveryDeviceOnce) {
    const SBudgetCase& c = GetParam();
    MakeDevices(c.devices, c.spends);
    for (size_t pass = 0; pass < 3; ++pass) Pass(pass);
    for (long long ms : held) EXPECT_LE(ms, kPeriod.count());
    for (const auto& device : devices) {
        ASSERT_EQ(device->waits.size(), 3u) << "device " << device->GetSettings().Number;
        for (int wait : device->waits) {
            EXPECT_GE(wait, 0);
            EXPECT_LE(wait, kPeriod.count());
        }
    }
    // In each pass the device waits are the budget left: positive for the first turns only.
    for (size_t pass = 0; pass < 3; ++pass) {
        int waited = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            const auto& device = devices[(pass + i) % devices.size()];
            if (device->waits[pass] > 0) ++waited;
            else break;
        }
        EXPECT_EQ(waited, c.waitedTurns) << "pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, PumpBudgetTest,
    ::testing::Values(SBudgetCase{"FiftySlowServers", 50, 1000, 1},
                      SBudgetCase{"FiftyServersSpendingThreeMs", 50, 3, 34},
                      SBudgetCase{"FastServers", 50, 0, 50},
                      SBudgetCase{"OneSlowServer", 1, 1000, 1}),
    [](const ::testing::TestParamInfo<SBudgetCase>& info) { return std::string(info.param.name); });

TEST_F(PumpPassTest, EachPassStartsOneDeviceFurtherOn) {
    MakeDevices(4, 1000);
    Pass(0);
    Pass(1);
    Pass(5);  // wraps round the list
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 0, 1, 2, 3, 0}));
    // The first device of each pass is the one that gets the whole period.
    EXPECT_EQ(devices[0]->waits, (std::vector<int>{100, 0, 0}));
    EXPECT_EQ(devices[1]->waits, (std::vector<int>{0, 100, 100}));
}

TEST_F(PumpPassTest, AFailingDeviceDoesNotCostTheOthersTheirTurn) {
    MakeDevices(3, 10);
    devices[1]->throws = true;
    Pass(0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(devices[2]->waits, (std::vector<int>{90}));
}

TEST_F(PumpPassTest, NoDevicesIsAnEmptyPass) {
    Pass(3);
    EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace qv
