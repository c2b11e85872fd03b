// The tools' --version output and their manual pages: the harness names the library it loads
// and what that library reports about itself, the simulator its TLS library, and every option
// that --help lists is in the program's manual page.
#if defined(ZUDODIVO_HARNESS)

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "HarnessRun.h"
#include "service/IntegrationId.h"
#include "support/SimProcess.h"

namespace qv {
namespace diag_test {
namespace {

const std::string kSimulator = test::SimProcess::BinaryPath();

std::set<std::string> Options(const std::string& text) {
    std::set<std::string> options;
    std::regex option("--[a-z][a-z-]*");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) options.insert(it->str());
    return options;
}

class ToolVersions : public HarnessRunTest {};

TEST_F(ToolVersions, HarnessNamesTheLibraryAndWhatItReports) {
    SCommandRun run = RunHarness(" --version");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const std::string& text :
         {std::string("zudodivo-harness 19.09.1.0"), std::string("plug-in: ") + ZUDODIVO_LIBRARY + "\n",
          std::string("  zudodivo 19.09.1.0\n"), std::string("  libcurl "), std::string(", TLS library "),
          std::string("  integration identifier ") + kIntegrationId})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    EXPECT_EQ(run.output.find("not reported"), std::string::npos) << run.output;
    // Run in a private directory: nothing is left in the directory it started in.
    EXPECT_EQ(Entries(), std::vector<std::string>());
}

TEST_F(ToolVersions, SimulatorNamesItsVersionAndTlsLibrary) {
    SCommandRun run = RunCommand(ShellQuote(kSimulator) + " --version");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const std::string& text : {std::string("zudodivo-sim 19.09.1.0"), std::string("TLS library OpenSSL "),
                                    std::string(kIntegrationId)})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

TEST_F(ToolVersions, EveryHelpOptionIsInTheManualPage) {
    struct Case {
        std::string program, page;
    } cases[] = {
        {ZUDODIVO_HARNESS, "/tools/harness/zudodivo-harness.1"},
        {kSimulator, "/tools/simulator/zudodivo-sim.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        SCommandRun help = RunCommand(ShellQuote(c.program) + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        std::string page = ReadFile(std::string(ZUDODIVO_SOURCE_DIR) + c.page);
        ASSERT_FALSE(page.empty());
        // troff writes a hyphen of an option as "\-".
        page = std::regex_replace(page, std::regex("\\\\-"), "-");
        std::set<std::string> inPage = Options(page);
        for (const std::string& option : Options(help.output)) EXPECT_EQ(inPage.count(option), 1u) << option;
    }
}

}  // namespace
}  // namespace diag_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS
