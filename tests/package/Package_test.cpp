// The Debian packages built by cpack from this build tree: lintian finds no error and no
// warning in them, their control fields, what each one holds and where, and that the
// unpacked tools find and load the unpacked plug-in on their own. The packages are built once: by ctest's setup test into ZUDODIVO_PACKAGE_DIR, or, when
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
#include "support/TempWorkDir.h"

namespace qv {
namespace {

using test::RunCommand;
using test::SCommandRun;
using test::ShellQuote;

const std::string kVersion = ZUDODIVO_VERSION;                  // the plug-in's own, "19.09.1.0"
const std::string kPackageVersion = ZUDODIVO_PACKAGE_VERSION;   // from the changelog, "19.09.1.0-N"
const std::string kPluginDeb = "zudodivo_" + kPackageVersion + "_i386.deb";
const std::string kToolsDeb = "zudodivo-tools_" + kPackageVersion + "_i386.deb";

// The library's directory once installed ("/usr/lib/zudodivo").
std::string InstalledPluginDir() {
    std::string dir = ZUDODIVO_PLUGIN_DIR;
    return dir[0] == '/' ? dir : "/usr/" + dir;
}

// The library's directory inside the package, as dpkg-deb -c lists it ("./usr/lib/zudodivo").
std::string PackagedPluginDir() {
    std::string dir = ZUDODIVO_PLUGIN_DIR;
    return dir[0] == '/' ? "." + dir : "./usr/" + dir;
}

class Packages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!s_scratch.Create("zudodivo-package")) return;
        s_dir = s_scratch.Path();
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
        s_scratch.Leave();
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
    inline static test::TempWorkDir s_scratch;
    static std::string s_debs;  // where the packages are
    static SCommandRun s_build;
};

std::string Packages::s_dir;
std::string Packages::s_debs;
SCommandRun Packages::s_build;

// Both packages as lintian sees them: any error or warning (info and pedantic notes aside)
// fails, with lintian's lines.
TEST_F(Packages, LintianFindsNoErrorOrWarning) {
    SCommandRun version = RunCommand("lintian --version");
    ASSERT_EQ(version.status, 0) << "lintian is not installed (scripts/setup.sh installs it): " << version.output;
    SCommandRun run = RunCommand("lintian --no-cfg " + ShellQuote(Deb(kPluginDeb)) + " " + ShellQuote(Deb(kToolsDeb)));
    std::vector<std::string> findings;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 2, "E:") == 0 || line.compare(0, 2, "W:") == 0) findings.push_back(line);
    EXPECT_TRUE(findings.empty()) << run.output;
    // lintian exits non-zero for errors, and when it could not check a package at all.
    EXPECT_TRUE(run.status == 0 || !findings.empty()) << "lintian failed: " << run.output;
}

TEST_F(Packages, ControlFieldsNameVersionArchitectureAndDependencies) {
    struct Case {
        std::string deb, package;
        std::vector<std::string> depends;  // each must be named in Depends
        std::string recommends;
    } cases[] = {
        {kPluginDeb, "zudodivo", {"libcurl4", "libssl3", "libtinyxml2-9", "libstdc++6", "libc6"}, "ca-certificates"},
        // The exact package version: a rebuilt plug-in package takes its tools along.
        {kToolsDeb, "zudodivo-tools", {"zudodivo (= " + kPackageVersion + ")", "libtinyxml2-9", "libssl3", "libcurl4"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deb);
        EXPECT_EQ(Field(c.deb, "Package"), c.package);
        EXPECT_EQ(Field(c.deb, "Version"), kPackageVersion);
        EXPECT_EQ(Field(c.deb, "Architecture"), "i386");
        EXPECT_NE(Field(c.deb, "Maintainer").find('@'), std::string::npos);
        EXPECT_FALSE(Field(c.deb, "Description").empty());
        std::string depends = Field(c.deb, "Depends");
        for (const std::string& name : c.depends) EXPECT_NE(depends.find(name), std::string::npos) << depends;
        EXPECT_EQ(Field(c.deb, "Recommends"), c.recommends);
    }
    // The upstream part is the plug-in's own version (the host sees that one), with a revision.
    ASSERT_GT(kPackageVersion.size(), kVersion.size() + 1);
    EXPECT_EQ(kPackageVersion.substr(0, kVersion.size() + 1), kVersion + "-");
    // The description names the directory the library is installed in, as one path.
    std::string description = Field(kPluginDeb, "Description");
    EXPECT_NE(description.find(InstalledPluginDir() + ";"), std::string::npos) << description;
    EXPECT_EQ(description.find("//"), std::string::npos) << description;
}

// The package version comes from the changelog's top entry, and the changelog shipped in
// each package is that file.
TEST_F(Packages, ChangelogTopEntrySetsThePackageVersion) {
    for (const std::string& deb : {kPluginDeb, kToolsDeb}) {
        SCOPED_TRACE(deb);
        const std::string package = Field(deb, "Package");
        SCommandRun run = RunCommand("dpkg-deb --fsys-tarfile " + ShellQuote(Deb(deb)) + " | tar -xOf - ./usr/share/doc/" +
                                     package + "/changelog.Debian.gz | gzip -dc | head -1");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("zudodivo (" + kPackageVersion + ") "), 0u) << run.output;
    }
    std::ifstream source(std::string(ZUDODIVO_SOURCE_DIR) + "/cmake/debian/changelog");
    std::string first;
    ASSERT_TRUE(std::getline(source, first));
    EXPECT_EQ(first.find("zudodivo (" + kPackageVersion + ") "), 0u) << first;
}

// The library sits in a private directory: no maintainer script runs ldconfig for it.
TEST_F(Packages, PluginPackageHasNoMaintainerScripts) {
    SCommandRun run = RunCommand("dpkg-deb --ctrl-tarfile " + ShellQuote(Deb(kPluginDeb)) + " | tar -tf -");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* script : {"postinst", "postrm", "preinst", "prerm"})
        EXPECT_EQ(run.output.find(script), std::string::npos) << run.output;
}

TEST_F(Packages, PluginPackageHoldsTheLibraryInItsDirectoryAndNoTools) {
    std::map<std::string, std::string> files = Files(kPluginDeb);
    const std::string library = PackagedPluginDir() + "/libzudodivo.so";
    ASSERT_EQ(files.count(library), 1u) << "missing " << library;
    EXPECT_EQ(files[library], "-rw-r--r--");
    for (const char* doc : {"copyright", "changelog.Debian.gz", "integrator-guide.md", "log-reference.md",
                            "status-codes.md", "troubleshooting.md"})
        EXPECT_EQ(files.count(std::string("./usr/share/doc/zudodivo/") + doc), 1u) << doc;
    for (const auto& file : files) {
        EXPECT_EQ(file.first.find("/bin/"), std::string::npos) << file.first;
        bool isDoc = file.first.find("./usr/share/doc/zudodivo/") == 0;
        EXPECT_TRUE(file.first == library || isDoc) << "unexpected " << file.first;
    }
}

TEST_F(Packages, ToolsPackageHoldsHarnessAndSimulatorUnderBinAndNoLibrary) {
    std::map<std::string, std::string> files = Files(kToolsDeb);
    for (const char* tool : {"./usr/bin/zudodivo-harness", "./usr/bin/zudodivo-sim"}) {
        ASSERT_EQ(files.count(tool), 1u) << "missing " << tool;
        EXPECT_EQ(files[tool], "-rwxr-xr-x") << tool;
    }
    // The manual pages, the simulator's reference that its --help names, the sample documents.
    for (const char* file : {"./usr/share/man/man1/zudodivo-harness.1.gz", "./usr/share/man/man1/zudodivo-sim.1.gz",
                             "./usr/share/doc/zudodivo-tools/copyright", "./usr/share/doc/zudodivo-tools/changelog.Debian.gz",
                             "./usr/share/doc/zudodivo-tools/simulator.md",
                             "./usr/share/doc/zudodivo-tools/samples/demo-config.xml",
                             "./usr/share/doc/zudodivo-tools/samples/action-unlock-door.xml",
                             "./usr/share/zudodivo/sites/demo.site"})
        EXPECT_EQ(files.count(file), 1u) << "missing " << file;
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

    // --version says which library it looked at and what that library reports.
    const std::string packagedLibrary = root + InstalledPluginDir() + "/libzudodivo.so";
    SCommandRun version = RunCommand("cd " + ShellQuote(s_dir) + " && " + ShellQuote(root + "/usr/bin/zudodivo-harness") +
                                     " --version");
    EXPECT_EQ(version.status, 0) << version.output;
    for (const std::string& text : {"zudodivo-harness " + kVersion + " (package " + kPackageVersion + ")",
                                    "plug-in: " + packagedLibrary, std::string("  zudodivo ") + kVersion,
                                    std::string("  libcurl "), std::string("integration identifier ")})
        EXPECT_NE(version.output.find(text), std::string::npos) << text << "\n" << version.output;
}

// Without the plug-in beside it the unpacked harness names the path it looked at.
TEST_F(Packages, UnpackedHarnessWithoutThePluginNamesWhereItLooked) {
    const std::string root = s_dir + "/tools-only";
    SCommandRun unpack = RunCommand("dpkg-deb -x " + ShellQuote(Deb(kToolsDeb)) + " " + ShellQuote(root));
    ASSERT_EQ(unpack.status, 0) << unpack.output;
    const std::string expected = root + InstalledPluginDir() + "/libzudodivo.so";
    for (const char* arguments : {" --seconds 0", " --version"}) {
        SCommandRun run = RunCommand(ShellQuote(root + "/usr/bin/zudodivo-harness") + arguments);
        EXPECT_NE(run.status, 0) << arguments << ": " << run.output;
        EXPECT_NE(run.output.find(expected), std::string::npos) << arguments << ": " << run.output;
    }
}

}  // namespace
}  // namespace qv
