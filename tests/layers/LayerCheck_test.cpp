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
    std::string folder = root + "/" + file.substr(0, file.rfind('/'));
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(folder)).status, 0);
    std::ofstream out(root + "/" + file);
    out << "// fixture\n#pragma once\n\n" << line << "\n";
    ASSERT_TRUE(out.good()) << file;
}

SCommandRun Check(const std::string& root) {
    return RunCommand("python3 " + ShellQuote(ZUDODIVO_LAYER_CHECK) + " " + ShellQuote(root));
}

struct SLayerCase {
    const char* file;
    const char* include;
    bool allowed;
};

TEST(LayerCheck, AllowsOwnAndLowerLayersAndRejectsHigherOnes) {
    const std::vector<SLayerCase> cases = {
        {"plugin/A.cpp", "#include \"device/CDevice.h\"", true},
        {"plugin/A.cpp", "#include \"host/HostLink.h\"", true},
        {"device/A.cpp", "#include \"operators/COperatorManager.h\"", true},
        {"operators/A.cpp", "#include \"components/CModule.h\"", true},
        {"components/A.cpp", "#include \"operators/CVLOperator.h\"", true},
        {"components/A.h", "#include \"service/Task.h\"", true},
        {"service/A.cpp", "#include \"host/HostLink.h\"", true},
        {"host/A.cpp", "#include \"host/HostLink.h\"", true},
        {"host/A.cpp", "#include <plugin/Anything.h>", true},
        {"tests/device/A_test.cpp", "#include \"plugin/CZudodiVO.h\"", true},
        {"tools/harness/A.cpp", "#include \"plugin/HostRecords.h\"", true},
        {"fuzz/A.cpp", "#include \"plugin/ConfigFile.h\"", true},
        {"bench/A.cpp", "#include \"device/CVLDevice.h\"", true},
        {"host/A.cpp", "#include \"service/Task.h\"", false},
        {"host/sub/A.h", "  #  include \"plugin/HostRecords.h\"", false},
        {"service/A.cpp", "#include \"plugin/HostRecords.h\"", false},
        {"service/A.h", "#include \"components/CModule.h\"", false},
        {"components/A.cpp", "#include \"device/CDevice.h\"", false},
        {"operators/A.cpp", "#include \"device/CVLDevice.h\"", false},
        {"device/A.h", "#include \"plugin/CAccessCtrlPI.h\"", false},
    };
    for (const SLayerCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.include);
        test::ScopedWorkDir dir("zudodivo-layers");
        ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), c.file, c.include));
        SCommandRun run = Check(dir.Path());
        if (c.allowed) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, "");
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            // the offending file and its line, and the closing summary
            EXPECT_NE(run.output.find(std::string(c.file) + ":4: "), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("layer check: 1 include(s) from a higher layer"), std::string::npos)
                << run.output;
        }
    }
}

struct SDeciderCase {
    const char* file;
    const char* include;
    const char* what;  // null: allowed
};

TEST(LayerCheck, ComponentsIncludeNoHostLinkClockOrTransport) {
    const std::vector<SDeciderCase> cases = {
        {"components/A.cpp", "#include \"host/HostLink.h\"", "the host link"},
        {"components/A.h", "#include <ctime>", "the clock"},
        {"components/A.cpp", "#include <chrono>", "the clock"},
        {"components/A.cpp", "#include <time.h>", "the clock"},
        {"components/sub/A.cpp", "  #  include <sys/time.h>", "the clock"},
        {"components/A.cpp", "#include <boost/date_time/posix_time/posix_time.hpp>", "the clock"},
        {"components/A.cpp", "#include <boost/chrono.hpp>", "the clock"},
        {"components/A.cpp", "#include \"service/IHttp.h\"", "the transport"},
        {"components/A.cpp", "#include \"service/CCurlHttp.h\"", "the transport"},
        {"components/A.cpp", "#include \"service/HttpAwait.h\"", "the transport"},
        {"components/A.cpp", "#include \"service/TransferRecords.h\"", "the transport"},
        {"components/A.h", "#include \"service/ISession.h\"", "a session"},
        {"components/A.cpp", "#include \"host/HostDocuments.h\"", nullptr},
        {"components/A.cpp", "#include \"host/DocumentText.h\"", nullptr},
        {"components/A.cpp", "#include \"service/ServiceReplies.h\"", nullptr},
        {"components/A.cpp", "#include <cstdio>", nullptr},
        {"components/A.cpp", "#include <chronicle.h>", nullptr},
        {"device/A.cpp", "#include <ctime>", nullptr},
        {"device/A.cpp", "#include \"host/HostLink.h\"", nullptr},
        {"operators/A.cpp", "#include \"service/HttpAwait.h\"", nullptr},
        {"service/A.cpp", "#include <chrono>", nullptr},
    };
    for (const SDeciderCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.include);
        test::ScopedWorkDir dir("zudodivo-layers");
        ASSERT_NO_FATAL_FAILURE(WriteSource(dir.Path(), c.file, c.include));
        SCommandRun run = Check(dir.Path());
        if (!c.what) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, "");
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string(c.file) + ":4: components includes " + c.what +
                                  ", which a component may not use"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("layer check: 1 include(s) a component may not use"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("from a higher layer"), std::string::npos) << run.output;
    }
}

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
