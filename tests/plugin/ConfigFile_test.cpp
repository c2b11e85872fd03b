// Safe save and backup load of the configuration file, with each file step made to fail.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "PluginObjectFixture.h"
#include "plugin/ConfigFile.h"

namespace qv {
namespace test {
namespace {

using tinyxml2::XMLDocument;

// One value per file operation that can be made to go wrong during a save. WriteAndClose breaks
// two of them at once, so a case can show which of the two errors ends up being reported.
enum class Step { None, Open, Fchmod, WriteError, ShortWrite, Fsync, Close, WriteAndClose,
                  UnlinkBackup, RenameToBackup, RenameToPath };

// Real file system, except for the one step told to fail (or to end the process).
class FaultyOps : public CPosixFileOps {
public:
    Step fail = Step::None;
    // The errno that Hit sets. Write and Close set their own values, ENOSPC and EIO, and ignore
    // this field.
    int error = EIO;
    bool exitInstead = false;  // _exit(0) at the step instead of failing it
    // Set this before selecting a backup or rename step: Unlink and Rename recognise those steps
    // by comparing against this path plus a suffix, so a path that doesn't match leaves the step
    // unreached.
    std::string path;          // the main file, to tell the renames apart

    int Open(const char* p, int flags, mode_t mode) override {
        if (Hit(Step::Open)) return -1;
        return CPosixFileOps::Open(p, flags, mode);
    }
    // Here the pending file has already been opened, so a failure leaves the saver with an open
    // descriptor and a file to remove, unlike a failure in Open.
    int Fchmod(int fd, mode_t mode) override {
        if (Hit(Step::Fchmod)) return -1;
        return CPosixFileOps::Fchmod(fd, mode);
    }
    // A short write takes two calls to play out: the first really stores 10 bytes and returns 10,
    // and later calls return 0. A caller that loops until everything is written therefore still
    // ends at 10 bytes instead of finishing or spinning. The data must be at least 10 bytes long.
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (fail == Step::ShortWrite) {
            if (m_wrote) return 0;
            m_wrote = true;
            return CPosixFileOps::Write(fd, data, 10);
        }
        // These two steps don't go through Hit, so neither error nor exitInstead has an effect on
        // them.
        if (fail == Step::WriteError || fail == Step::WriteAndClose) {
            errno = ENOSPC;
            return -1;
        }
        return CPosixFileOps::Write(fd, data, size);
    }
    int Fsync(int fd) override {
        if (Hit(Step::Fsync)) return -1;
        return CPosixFileOps::Fsync(fd);
    }
    int Close(int fd) override {
        // The real close runs first, so the descriptor is released even when the caller is told
        // that closing failed.
        int result = CPosixFileOps::Close(fd);
        if (fail == Step::Close || fail == Step::WriteAndClose) {
            errno = EIO;
            return -1;
        }
        return result;
    }
    int Unlink(const char* p) override {
        // Just the first deletion of the backup counts as the step. The flag is set whichever step
        // is selected, and later deletions of the backup, like those of the pending file, reach
        // the real file system so that clean-up still works.
        if (std::string(p) == path + ".bak" && !m_unlinkedBackup) {
            m_unlinkedBackup = true;
            if (Hit(Step::UnlinkBackup)) return -1;
        }
        return CPosixFileOps::Unlink(p);
    }
    int Rename(const char* from, const char* to) override {
        // The move aside is recognised by its target and the move into place by its source. The
        // name is compared before Hit is called, because Hit may end the process and must not do
        // so on the wrong rename.
        if (std::string(to) == path + ".bak" && Hit(Step::RenameToBackup)) return -1;
        if (std::string(from) == path + ".pending" && Hit(Step::RenameToPath)) return -1;
        return CPosixFileOps::Rename(from, to);
    }

private:
    // Tells whether the given step is the selected one, and sets errno for the caller if so. With
    // exitInstead it never returns: _exit runs no destructors or exit handlers, so the disk stays
    // as it was at that moment. Status 0 tells the parent that the step was reached.
    bool Hit(Step step) {
        if (fail != step) return false;
        if (exitInstead) _exit(0);
        errno = error;
        return true;
    }
    bool m_wrote = false;
    bool m_unlinkedBackup = false;
};

// Binary mode and the stream buffer keep the trailing zero byte of a saved file in the result. A
// file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    // A failed ASSERT leaves this helper, not the test that called it; the test goes on with the
    // failure recorded.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    // The mode given to open is reduced by the umask and has no effect on a file that already
    // exists, so it is set again here to be exact.
    chmod(path.c_str(), mode);
}

// A configuration whose one device carries marker as its address.
void MakeDoc(XMLDocument& doc, const std::string& marker) {
    // The marker goes into the XML unescaped, so it must not contain quotes or markup characters.
    doc.Parse(("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Orlin Delta=\"0\"><AccessDevices "
               "ID=\"4849664\"><Device Number=\"1\" ipAddress=\"" + marker +
               "\" password=\"pw\"/></AccessDevices></Orlin>").c_str());
}

// Walks Orlin, AccessDevices, Device and reads the address. A level that is missing falls through
// to the empty default, which matches neither "old" nor "new", so an incomplete document can't
// pass for either.
std::string Marker(const XMLDocument& doc) {
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Orlin");
    const tinyxml2::XMLElement* access = root ? root->FirstChildElement("AccessDevices") : nullptr;
    const tinyxml2::XMLElement* device = access ? access->FirstChildElement("Device") : nullptr;
    const char* ip = device ? device->Attribute("ipAddress") : nullptr;
    return ip ? ip : "";
}

// Gives each test its own directory and builds the names of the main file, the ".bak" backup and
// the ".pending" file from the same base, so the tests and FaultyOps agree on them.
class SafeSave : public ::testing::Test {
protected:
    std::string File(const char* suffix = "") { return cwd.Path() + "/zudodivo.xml" + suffix; }
    // Saves "old" normally, so each case starts with a previous file in place.
    void SaveOld() {
        XMLDocument doc;
        MakeDoc(doc, "old");
        ASSERT_EQ(SafeSaveFile(doc, File()), 0);
    }
    ScopedWorkDir cwd{"zd_plugin"};
};

TEST(SafeSaveFirst, FirstSaveWritesIndentedTextAndOneZeroByteOwnerOnly) {
    ScopedWorkDir cwd{"zd_plugin"};
    XMLDocument doc;
    MakeDoc(doc, "new");
    // Filled beforehand to show that a successful save clears the text instead of leaving what was
    // there.
    std::string error = "stale";
    ASSERT_EQ(SafeSaveFile(doc, "zudodivo.xml", &error), 0);
    EXPECT_EQ(error, "");
    std::string content = ReadFile("zudodivo.xml");
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // CStrSize counts the terminating zero, so the file holds the text and that one byte: 200
    // characters of text would make a file of 201 bytes.
    ASSERT_EQ(content.size(), static_cast<size_t>(printer.CStrSize()));  // text + 1
    EXPECT_EQ(content.back(), '\0');
    EXPECT_EQ(content.substr(0, content.size() - 1), printer.CStr());
    // Four spaces after a line break are the printer's indentation for a child of the root, which
    // the compact form would not have.
    EXPECT_NE(content.find("\n    <AccessDevices"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat("zudodivo.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(Exists("zudodivo.xml.pending"));
    EXPECT_FALSE(Exists("zudodivo.xml.bak"));
    XMLDocument loaded;
    // The zero byte at the end must not disturb loading.
    EXPECT_EQ(LoadFileWithBackup(loaded, "zudodivo.xml"), 0);
    EXPECT_EQ(Marker(loaded), "new");
}

TEST_F(SafeSave, LeftOverPendingWithLooseModeEndsOwnerOnly) {
    SaveOld();
    // Opening an existing file keeps its mode, so a save that relied on the mode passed to open
    // would carry 0666 over to the main file when the pending file is renamed.
    WriteFile(File(".pending"), "left over from a crash, longer than nothing", 0666);
    XMLDocument doc;
    MakeDoc(doc, "new");
    ASSERT_EQ(SafeSaveFile(doc, File()), 0);
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    XMLDocument loaded;
    ASSERT_EQ(LoadFileWithBackup(loaded, File()), 0);
    EXPECT_EQ(Marker(loaded), "new");
    EXPECT_FALSE(Exists(File(".bak")));
}

// One failing step and what the caller sees of it. The error value is handed to FaultyOps, while
// text is compared in full, including the errno number where there is one.
struct FailCase {
    const char* name;
    Step step;
    int error;
    const char* text;  // the recorded error text
};

class SafeSaveFailure : public SafeSave, public ::testing::WithParamInterface<FailCase> {};

// Saves "old" with the real operations, then tries to save "new" with one step broken. Whatever
// the step, the result code is the same 4, and the text tells the kinds of failure apart.
TEST_P(SafeSaveFailure, KeepsOldFileAndLeavesNoPending) {
    SaveOld();
    FaultyOps ops;
    ops.fail = GetParam().step;
    ops.error = GetParam().error;
    ops.path = File();
    XMLDocument doc;
    MakeDoc(doc, "new");
    std::string error;
    EXPECT_EQ(SafeSaveFile(doc, File(), &error, ops), 4);
    EXPECT_EQ(error, GetParam().text);
    EXPECT_FALSE(Exists(File(".pending")));
    XMLDocument loaded;
    // Loaded directly, not through LoadFileWithBackup, so that a restore from the backup can't
    // hide a missing main file. In the RenameToPath case the old file has already been moved
    // aside, so the save itself has to put it back.
    ASSERT_EQ(loaded.LoadFile(File().c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(Marker(loaded), "old");
}

// Prints the same document that the failing save uses, to get the expected length without fixing a
// number in the test. The total includes the zero byte that is saved with the text.
std::string ShortText() {
    XMLDocument doc;
    MakeDoc(doc, "new");
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    return "only wrote 10 of " + std::to_string(printer.CStrSize()) + " bytes";
}

// Kept at namespace scope because FailCase stores just a pointer to its characters, which must
// stay valid while the parameters are in use.
const std::string kShort = ShortText();

// The numbers in the texts are the Linux errno values, for example EACCES as 13 and ENOSPC as 28.
// A failed fsync is reported as a write error, and the swap steps share one text without a number.
// When write and close both fail, the write's 28 is kept and the close's 5 is not shown.
INSTANTIATE_TEST_SUITE_P(
    Steps, SafeSaveFailure,
    ::testing::Values(FailCase{"CreateFails", Step::Open, EACCES, "create error 13"},
                      FailCase{"ModeCannotBeSet", Step::Fchmod, EPERM, "create error 1"},
                      FailCase{"WriteError", Step::WriteError, ENOSPC, "write error 28"},
                      FailCase{"ShortWrite", Step::ShortWrite, 0, kShort.c_str()},
                      FailCase{"FsyncFails", Step::Fsync, EIO, "write error 5"},
                      FailCase{"CloseFails", Step::Close, EIO, "close error 5"},
                      FailCase{"CloseAfterWriteErrorKeepsFirst", Step::WriteAndClose, ENOSPC,
                               "write error 28"},
                      FailCase{"BackupCannotBeDeleted", Step::UnlinkBackup, EACCES,
                               "xml file swap failed"},
                      FailCase{"FileCannotBecomeBackup", Step::RenameToBackup, EXDEV,
                               "xml file swap failed"},
                      FailCase{"PendingCannotBecomeFile", Step::RenameToPath, EIO,
                               "xml file swap failed"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST_F(SafeSave, MissingBackupAndMissingFileAreNoSwapFailure) {
    // No previous file: deleting the backup and moving the file aside both find nothing.
    XMLDocument doc;
    MakeDoc(doc, "new");
    ASSERT_EQ(SafeSaveFile(doc, File()), 0);
    EXPECT_TRUE(Exists(File()));
}

// The process ends at a step of the save; the next load must find a whole configuration,
// the old or the new one, never a broken or empty one.
class SafeSaveKilled : public SafeSave, public ::testing::WithParamInterface<Step> {};

TEST_P(SafeSaveKilled, NextLoadFindsCompleteConfiguration) {
    SaveOld();
    // The save runs in a child because the selected step ends the whole process. The child leaves
    // through _exit on each path, so the fixture's destructors run in the parent alone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultyOps ops;
        ops.fail = GetParam();
        ops.exitInstead = true;
        ops.path = File();
        XMLDocument doc;
        MakeDoc(doc, "new");
        SafeSaveFile(doc, File(), nullptr, ops);
        _exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 comes from Hit at the selected step, while 3 would mean the save returned without getting
    // there and the case tested nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    XMLDocument loaded;
    ASSERT_EQ(LoadFileWithBackup(loaded, File()), 0);
    std::string marker = Marker(loaded);
    EXPECT_TRUE(marker == "old" || marker == "new") << marker;
    // And the file under the main name is now whole as well.
    XMLDocument again;
    // Reads the main file without the backup logic: had the load just used the backup in memory,
    // this would fail.
    ASSERT_EQ(again.LoadFile(File().c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(Marker(again), marker);
}

// The write and close steps can't be used here, since FaultyOps doesn't send them through Hit and
// so would not end the process there.
INSTANTIATE_TEST_SUITE_P(Steps, SafeSaveKilled,
                         ::testing::Values(Step::Fchmod, Step::Fsync, Step::RenameToBackup,
                                           Step::RenameToPath, Step::UnlinkBackup));

// Looks closer at the one moment when no file has the main name: the old file is already the
// backup, and the new one is still pending.
TEST_F(SafeSave, KilledBetweenRenamesLeavesBackupThatLoadRestores) {
    SaveOld();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultyOps ops;
        ops.fail = Step::RenameToPath;
        ops.exitInstead = true;
        ops.path = File();
        XMLDocument doc;
        MakeDoc(doc, "new");
        SafeSaveFile(doc, File(), nullptr, ops);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists(File()));
    EXPECT_TRUE(Exists(File(".bak")));
    EXPECT_TRUE(Exists(File(".pending")));
    XMLDocument loaded;
    ASSERT_EQ(LoadFileWithBackup(loaded, File()), 0);
    // The pending file holds the newer content, but loading goes back to the backup and not to it.
    EXPECT_EQ(Marker(loaded), "old");
    EXPECT_TRUE(Exists(File()));
    EXPECT_FALSE(Exists(File(".bak")));
    // The next save truncates the left-over pending file and swaps normally.
    XMLDocument doc;
    MakeDoc(doc, "third");
    ASSERT_EQ(SafeSaveFile(doc, File()), 0);
    XMLDocument last;
    ASSERT_EQ(LoadFileWithBackup(last, File()), 0);
    EXPECT_EQ(Marker(last), "third");
    EXPECT_FALSE(Exists(File(".pending")));
}

TEST_F(SafeSave, DirectoryWithoutWriteAccessFailsAndKeepsOldFile) {
    SaveOld();
    // Without write permission on the directory the pending file can't be created, which is the
    // EACCES, 13, that the child expects in the error text.
    ASSERT_EQ(chmod(cwd.Path().c_str(), 0555), 0);
    // Root ignores directory permissions: save as an unprivileged user in a child then.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            struct passwd* nobody = getpwnam("nobody");
            // The group has to be changed first, since after setuid the process no longer has the
            // right to do it. Status 10 means the switch of user failed, and 11 below means the
            // save gave another result than expected.
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        }
        XMLDocument doc;
        MakeDoc(doc, "new");
        std::string error;
        int result = SafeSaveFile(doc, File(), &error);
        _exit(result == 4 && error == "create error 13" ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Restored before the checks that follow, because a failing ASSERT returns at once and would
    // leave the directory read-only.
    chmod(cwd.Path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    XMLDocument loaded;
    ASSERT_EQ(LoadFileWithBackup(loaded, File()), 0);
    EXPECT_EQ(Marker(loaded), "old");
}

// ---- loading with the backup ----

struct LoadCase {
    const char* name;
    const char* file;    // null: absent
    const char* backup;  // null: absent
    // When false, the test returns early and looks at neither marker nor backupLeft.
    bool loads;
    const char* marker;  // loaded content
    bool backupLeft;
};

// Differs from kGoodBak in the address alone, so the marker shows which of the two files was
// loaded.
const char kGood[] = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"><Device Number=\"1\" ipAddress=\"main\"/></AccessDevices></Orlin>";
const char kGoodBak[] = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"><Device Number=\"1\" ipAddress=\"bak\"/></AccessDevices></Orlin>";
// Ends in the middle of an attribute, as a file cut off during writing would.
const char kBroken[] = "<Orlin Delta=\"0\"><AccessDevices ID=";

class LoadWithBackup : public SafeSave, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadWithBackup, PicksTheWholeFile) {
    const LoadCase& c = GetParam();
    // A null pointer means that the file is not created at all, which is a different case from a
    // file without content.
    if (c.file) WriteFile(File(), c.file);
    if (c.backup) WriteFile(File(".bak"), c.backup);
    XMLDocument doc;
    int result = LoadFileWithBackup(doc, File());
    if (!c.loads) {
        EXPECT_NE(result, 0);
        if (!c.file && !c.backup) {
            // The exact code is checked just for two absent files; for damaged ones it is enough
            // that the result is not 0.
            EXPECT_EQ(result, tinyxml2::XML_ERROR_FILE_NOT_FOUND);
        }
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Marker(doc), c.marker);
    EXPECT_EQ(Exists(File(".bak")), c.backupLeft);
    XMLDocument main;
    // Whichever file was picked, its content must now be on disk under the main name, so the next
    // start doesn't depend on the backup.
    ASSERT_EQ(main.LoadFile(File().c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(Marker(main), c.marker);
}

// Each case that loads ends without a backup: a good main file makes it superfluous, and a backup
// that was used becomes the main file.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadWithBackup,
    ::testing::Values(LoadCase{"NeitherFile", nullptr, nullptr, false, "", false},
                      LoadCase{"OnlyFile", kGood, nullptr, true, "main", false},
                      LoadCase{"BothGoodDropsBackup", kGood, kGoodBak, true, "main", false},
                      LoadCase{"DamagedFileUsesBackup", kBroken, kGoodBak, true, "bak", false},
                      LoadCase{"EmptyFileUsesBackup", "", kGoodBak, true, "bak", false},
                      LoadCase{"OnlyBackup", nullptr, kGoodBak, true, "bak", false},
                      LoadCase{"BothDamaged", kBroken, kBroken, false, "", true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace qv
