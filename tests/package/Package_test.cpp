// The Debian packages built by cpack from this build tree: their control fields, what each one
// holds and where, and that the unpacked tools find and load the unpacked plug-in on their
// own. The packages are built once: by ctest's setup test into ZUDODIVO_PACKAGE_DIR, or, when
// that is not set, by this program for its suite, into its temporary directory. Nothing is
// installed on this machine.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommandRun.h"

namespace qv {
namespace {

using test::RunCommand;
using test::SCommandRun;
using test::ShellQuote;

const std::string kVersion = ZUDODIVO_VERSION;
const std::string kPluginDeb = "zudodivo_" + kVersion + "_i386.deb";
const std::string kToolsDeb = "zudodivo-tools_" + kVersion + "_i386.deb";

// The library's directory inside the package, as dpkg-deb -c lists it ("./usr/lib/zudodivo").
std::string PackagedPluginDir() {
    std::string dir = ZUDODIVO_PLUGIN_DIR;
    return dir[0] == '/' ? "." + dir : "./usr/" + dir;
}

class Packages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zudodivo-package-XXXXXX";
        if (!mkdtemp(pattern)) return;
        s_dir = pattern;
        const char* built = getenv("ZUDODIVO_PACKAGE_DIR");
        if (built && *built) {
            s_debs = built;
            bool found = access(Deb(kPluginDeb).c_str(), R_OK) == 0 &&
                         access(Deb(kToolsDeb).c_str(), R_OK) == 0;
            s_build.status = found ? 0 : -1;
            s_build.output = found ? "" : "no packages in " + s_debs;
            return;
        }
        s_debs = s_dir;
        s_build = RunCommand(ShellQuote(ZUDODIVO_CPACK_COMMAND) + " -G DEB --config " +
                             ShellQuote(ZUDODIVO_CPACK_CONFIG) + " -B " + ShellQuote(s_dir));
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty()) RunCommand("rm -rf " + ShellQuote(s_dir));
    }
    void SetUp() override {
        ASSERT_FALSE(s_dir.empty()) << "no temporary directory";
        ASSERT_EQ(s_build.status, 0) << s_build.output;
    }

    static std::string Deb(const std::string& name) { return s_debs + "/" + name; }

    static std::string Field(const std::string& deb, const std::string& field) {
        SCommandRun run = RunCommand("dpkg-deb -f " + ShellQuote(Deb(deb)) + " " + field);
        EXPECT_EQ(run.status, 0) << run.output;
        while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
        return run.output;
    }

    // Paths of the files (not directories) in a package, as "./usr/...", with their modes.
    static std::map<std::string, std::string> Files(const std::string& deb) {
        SCommandRun run = RunCommand("dpkg-deb -c " + ShellQuote(Deb(deb)));
        EXPECT_EQ(run.status, 0) << run.output;
        std::map<std::string, std::string> files;
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string mode, owner, size, date, time, path;
            fields >> mode >> owner >> size >> date >> time >> path;
            if (!mode.empty() && mode[0] == '-') files[path] = mode;
        }
        return files;
    }

    static std::string s_dir;   // this run's scratch directory
    static std::string s_debs;  // where the packages are
    static SCommandRun s_build;
};

std::string Packages::s_dir;
std::string Packages::s_debs;
SCommandRun Packages::s_build;

TEST_F(Packages, ControlFieldsNameVersionArchitectureAndDependencies) {
    struct Case {
        std::string deb, package;
        std::vector<std::string> depends;  // each must be named in Depends
    } cases[] = {
        {kPluginDeb, "zudodivo", {"libcurl4", "libssl3", "libtinyxml2-9", "libstdc++6", "libc6"}},
        {kToolsDeb, "zudodivo-tools", {"zudodivo (= " + kVersion + ")", "libtinyxml2-9", "libssl3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deb);
        EXPECT_EQ(Field(c.deb, "Package"), c.package);
        EXPECT_EQ(Field(c.deb, "Version"), "19.09.1.0");
        EXPECT_EQ(Field(c.deb, "Architecture"), "i386");
        EXPECT_FALSE(Field(c.deb, "Maintainer").empty());
        EXPECT_FALSE(Field(c.deb, "Description").empty());
        std::string depends = Field(c.deb, "Depends");
        for (const std::string& name : c.depends) EXPECT_NE(depends.find(name), std::string::npos) << depends;
    }
}

TEST_F(Packages, PluginPackageHoldsTheLibraryInItsDirectoryAndNoTools) {
    std::map<std::string, std::string> files = Files(kPluginDeb);
    const std::string library = PackagedPluginDir() + "/libzudodivo.so";
    ASSERT_EQ(files.count(library), 1u) << "missing " << library;
    EXPECT_EQ(files[library], "-rw-r--r--");
    for (const auto& file : files) {
        EXPECT_EQ(file.first.find("/bin/"), std::string::npos) << file.first;
        bool isDoc = file.first.find("/share/doc/zudodivo/") != std::string::npos;
        EXPECT_TRUE(file.first == library || isDoc) << "unexpected " << file.first;
    }
}

TEST_F(Packages, ToolsPackageHoldsHarnessAndSimulatorUnderBinAndNoLibrary) {
    std::map<std::string, std::string> files = Files(kToolsDeb);
    for (const char* tool : {"./usr/bin/zudodivo-harness", "./usr/bin/zudodivo-sim"}) {
        ASSERT_EQ(files.count(tool), 1u) << "missing " << tool;
        EXPECT_EQ(files[tool], "-rwxr-xr-x") << tool;
    }
    for (const auto& file : files) EXPECT_EQ(file.first.find("libzudodivo"), std::string::npos) << file.first;
}

// Unpacked side by side as dpkg would install them, the harness finds the plug-in under the
// same prefix without --library, and the library it loads is the packaged one.
TEST_F(Packages, UnpackedHarnessLoadsThePackagedPluginByItself) {
    const std::string root = s_dir + "/root";
    for (const std::string& deb : {kPluginDeb, kToolsDeb}) {
        SCommandRun run = RunCommand("dpkg-deb -x " + ShellQuote(Deb(deb)) + " " + ShellQuote(root));
        ASSERT_EQ(run.status, 0) << run.output;
    }
    std::ifstream elf(root + "/" + PackagedPluginDir() + "/libzudodivo.so", std::ios::binary);
    char header[20] = {};
    ASSERT_TRUE(elf.read(header, sizeof header));
    EXPECT_EQ(std::string(header, 4), "\x7f" "ELF");
    EXPECT_EQ(header[4], 1) << "not a 32-bit object";
    EXPECT_EQ(header[18], 3) << "not x86";

    SCommandRun run = RunCommand(ShellQuote(root + "/usr/bin/zudodivo-harness") + " --workdir " +
                                 ShellQuote(s_dir + "/work") + " --until-text '<Modules>' --seconds 10");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("zudodivo 19.09.1.0"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace qv
