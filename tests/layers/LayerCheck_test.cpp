// The include-layer check (scripts/check_layers.py): a file may include its own layer and
// lower ones only (plugin, device, operators and components, service, host, high to low);
// tests, tools, fuzz targets and benchmarks may include anything; a component includes
// neither the host link, nor the clock, nor the transport or sessions of service/. Run on
// small trees made in the test's own directory, and on the source tree, which must pass.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommandRun.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace {

using test::RunCommand;
using test::SCommandRun;
using test::ShellQuote;

// Writes dir/file with one include line, making the file's folder.
void WriteSource(const std::string& root, const std::string& file, const std::string& line) {
    // The name must hold a slash: the part before the last one becomes the folder, so
    // "host/sub/A.h" gives root/host/sub. Without a slash rfind yields npos, substr keeps the
    // whole name, and a folder would take the file's place.
    std::string folder = root + "/" + file.substr(0, file.rfind('/'));
    // With -p an existing folder is no error, so one tree can hold several files of a layer. A
    // fatal assertion leaves this helper only, which is why a test that must stop on it wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(folder)).status, 0);
    std::ofstream out(root + "/" + file);
    out << "// fixture\n#pragma once\n\n" << line << "\n";
    ASSERT_TRUE(out.good()) << file;
}

SCommandRun Check(const std::string& root) {
    return RunCommand("python3 " + ShellQuote(ZUDODIVO_LAYER_CHECK) + " " + ShellQuote(root));
}

// The check run on a tree of one file with one include line.
SCommandRun CheckOne(const std::string& file, const std::string& include) {
    test::ScopedWorkDir dir("zudodivo-layers");
    // CheckOne returns a value, so gtest's fatal assertions cannot be used here to end it early. A
    // failed write is still recorded against the test, and the check runs all the same.
    WriteSource(dir.Path(), file, include);
    return Check(dir.Path());
}

// One row of a table: a file, its single include line and the expected verdict. The refusal text
// also selects which of the two summary lines ExpectCases looks for, so its wording matters beyond
// the first comparison.
struct SLayerCase {
    const char* file;
    const char* include;
    const char* refusal;  // the offending include's line after "file:4: "; null: allowed
};

// Each case on a tree of its own: allowed, or refused with its line and the summary of its kind.
void ExpectCases(const std::vector<SLayerCase>& cases) {
    for (const SLayerCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.include);
        SCommandRun run = CheckOne(c.file, c.include);
        // An allowed include needs both status 0 and empty output, so a passing check has to be
        // silent.
        if (!c.refusal) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, "");
            continue;
        }
        // The kind is read from the expected text: "host includes higher layer service" contains
        // "higher layer" and gives true, while "components includes the clock, which a component
        // may not use" lacks it and gives false.
        const bool layer = std::string(c.refusal).find("higher layer") != std::string::npos;
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string(c.file) + ":4: " + c.refusal), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(layer ? "layer check: 1 include(s) from a higher layer"
                                        : "layer check: 1 include(s) a component may not use"),
                  std::string::npos)
            << run.output;
        // The other kind's summary has to be missing, so a single include is counted under one
        // kind and a kind without hits prints no summary.
        EXPECT_EQ(run.output.find(layer ? "a component may not use" : "from a higher layer"), std::string::npos)
            << run.output;
    }
}

TEST(LayerCheck, AllowsOwnAndLowerLayersAndRejectsHigherOnes) {
    // Operators and components include each other because they share a layer. From host,
    // <plugin/Anything.h> in angle brackets passes while "plugin/HostRecords.h" in quotes is
    // refused, and that refused row also shows that blanks around the hash do not hide an include.
    const std::vector<SLayerCase> cases = {
        {"plugin/A.cpp", "#include \"device/CDevice.h\"", nullptr},
        {"plugin/A.cpp", "#include \"host/HostLink.h\"", nullptr},
        {"device/A.cpp", "#include \"operators/COperatorManager.h\"", nullptr},
        {"operators/A.cpp", "#include \"components/CModule.h\"", nullptr},
        {"components/A.cpp", "#include \"operators/CVLOperator.h\"", nullptr},
        {"components/A.h", "#include \"service/Task.h\"", nullptr},
        {"service/A.cpp", "#include \"host/HostLink.h\"", nullptr},
        {"host/A.cpp", "#include \"host/HostLink.h\"", nullptr},
        {"host/A.cpp", "#include <plugin/Anything.h>", nullptr},
        {"tests/device/A_test.cpp", "#include \"plugin/CZudodiVO.h\"", nullptr},
        {"tools/harness/A.cpp", "#include \"plugin/HostRecords.h\"", nullptr},
        {"fuzz/A.cpp", "#include \"plugin/ConfigFile.h\"", nullptr},
        {"bench/A.cpp", "#include \"device/CVLDevice.h\"", nullptr},
        {"host/A.cpp", "#include \"service/Task.h\"", "host includes higher layer service"},
        {"host/sub/A.h", "  #  include \"plugin/HostRecords.h\"", "host includes higher layer plugin"},
        {"service/A.cpp", "#include \"plugin/HostRecords.h\"", "service includes higher layer plugin"},
        {"service/A.h", "#include \"components/CModule.h\"", "service includes higher layer components"},
        {"components/A.cpp", "#include \"device/CDevice.h\"", "components includes higher layer device"},
        {"operators/A.cpp", "#include \"device/CVLDevice.h\"", "operators includes higher layer device"},
        {"device/A.h", "#include \"plugin/CAccessCtrlPI.h\"", "device includes higher layer plugin"},
    };
    ExpectCases(cases);
}

TEST(LayerCheck, ComponentsIncludeNoHostLinkClockOrTransport) {
    const char* const host = "components includes the host link, which a component may not use";
    const char* const theClock = "components includes the clock, which a component may not use";
    const char* const transport = "components includes the transport, which a component may not use";
    const char* const session = "components includes a session, which a component may not use";
    // The ban goes by header and not by folder: host/HostLink.h is refused but
    // host/HostDocuments.h passes, and service/ISession.h is refused but service/ServiceReplies.h
    // passes. <chronicle.h> passes although it begins much like <chrono>. The closing rows use
    // banned headers from device, operators and service, where they are allowed.
    ExpectCases({
        {"components/A.cpp", "#include \"host/HostLink.h\"", host},
        {"components/A.h", "#include <ctime>", theClock},
        {"components/A.cpp", "#include <chrono>", theClock},
        {"components/A.cpp", "#include <time.h>", theClock},
        {"components/sub/A.cpp", "  #  include <sys/time.h>", theClock},
        {"components/A.cpp", "#include <boost/date_time/posix_time/posix_time.hpp>", theClock},
        {"components/A.cpp", "#include <boost/chrono.hpp>", theClock},
        {"components/A.cpp", "#include \"service/IHttp.h\"", transport},
        {"components/A.cpp", "#include \"service/CCurlHttp.h\"", transport},
        {"components/A.cpp", "#include \"service/HttpAwait.h\"", transport},
        {"components/A.cpp", "#include \"service/TransferRecords.h\"", transport},
        {"components/A.h", "#include \"service/ISession.h\"", session},
        {"components/A.cpp", "#include \"host/HostDocuments.h\"", nullptr},
        {"components/A.cpp", "#include \"host/DocumentText.h\"", nullptr},
        {"components/A.cpp", "#include \"service/ServiceReplies.h\"", nullptr},
        {"components/A.cpp", "#include <cstdio>", nullptr},
        {"components/A.cpp", "#include <chronicle.h>", nullptr},
        {"device/A.cpp", "#include <ctime>", nullptr},
        {"device/A.cpp", "#include \"host/HostLink.h\"", nullptr},
        {"operators/A.cpp", "#include \"service/HttpAwait.h\"", nullptr},
        {"service/A.cpp", "#include <chrono>", nullptr},
    });
}

// Five files in one tree give both kinds of refusal in one run, so the script must go on after its
// first hit and keep a separate count for each kind.
TEST(LayerCheck, ListsEveryOffendingInclude) {
    test::ScopedWorkDir dir("zudodivo-layers");
    ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), "service/A.cpp", "#include \"plugin/X.h\""));
    ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), "host/B.h", "#include \"device/Y.h\""));
    ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), "device/C.cpp", "#include \"service/Z.h\""));
    ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), "components/D.cpp", "#include \"device/W.h\""));
    ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), "components/E.cpp", "#include <ctime>"));
    SCommandRun run = Check(dir.Path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("service/A.cpp:4: service includes higher layer plugin: \"plugin/X.h\""),
              std::string::npos) << run.output;
    EXPECT_NE(run.output.find("host/B.h:4: host includes higher layer device: \"device/Y.h\""), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("device/C.cpp"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("components/D.cpp:4: components includes higher layer device"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("components/E.cpp:4: components includes the clock"), std::string::npos)
        << run.output;
    // The three are service/A.cpp, host/B.h and components/D.cpp. components/E.cpp is counted
    // apart, and device/C.cpp not at all, since service lies below device.
    EXPECT_NE(run.output.find("layer check: 3 include(s) from a higher layer"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("layer check: 1 include(s) a component may not use"), std::string::npos)
        << run.output;
}

TEST(LayerCheck, TheSourceTreePasses) {
    test::ScopedWorkDir dir("zudodivo-layers");
    SCommandRun run = Check(ZUDODIVO_SOURCE_DIR);
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace qv
