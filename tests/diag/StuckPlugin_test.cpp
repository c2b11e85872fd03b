// A plug-in whose loop does not end after Close (tests/diag/StuckPlugin.cpp): the diagnostic
// run says so and leaves with status 3, and it does not crash by unmapping the library while
// the loop thread still runs its code. The run waits the harness's 20 seconds for the loop.
#if defined(ZUDODIVO_HARNESS) && defined(ZUDODIVO_STUCK_PLUGIN)

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "HarnessRun.h"

namespace qv {
namespace diag_test {
namespace {

class StuckPlugin : public HarnessRunTest {};

TEST_F(StuckPlugin, DiagnosisLeavesWithStatusThreeAndTheLibraryMapped) {
    std::ofstream(m_dir + "/password") << "secret\n";
    SCommandRun run = RunHarness(" --diagnose --server 127.0.0.1 --port 1 --user admin --password-file password"
                                 " --timeout 0.2 --color never",
                                 "", ZUDODIVO_STUCK_PLUGIN);
    EXPECT_EQ(run.status, 3) << run.output;  // -1: killed by a signal
    EXPECT_NE(run.output.find("zudodivo-harness: the plug-in's loop did not end after Close"), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace diag_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS && ZUDODIVO_STUCK_PLUGIN
