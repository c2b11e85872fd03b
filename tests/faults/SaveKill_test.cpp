// The process ended at every step of the safe save (before and after each file operation,
// and in the middle of the write): the next load finds a complete configuration, the new
// one or the old one, never a broken or empty one. Each save runs in a forked child that the
// file seam ends with _exit at the chosen step; the test's own process then loads.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "plugin/ConfigFile.h"
#include "plugin/FileOps.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace {

const int kFinished = 3;  // the child's exit code when the save ran to its end

// Ends the process at the step numbered target (counting "before" and "after" every
// operation as a step each); a write is cut in half when its "before" step is the target.
class DyingOps : public CPosixFileOps {
public:
    explicit DyingOps(int target) : m_target(target) {}
    int Open(const char* path, int flags, mode_t mode) override {
        Step();
        int fd = CPosixFileOps::Open(path, flags, mode);
        Step();
        return fd;
    }
    int Fchmod(int fd, mode_t mode) override { return Around([&] { return CPosixFileOps::Fchmod(fd, mode); }); }
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (m_step == m_target) {
            CPosixFileOps::Write(fd, data, size / 2);
            _exit(0);
        }
        ++m_step;
        ssize_t written = CPosixFileOps::Write(fd, data, size);
        Step();
        return written;
    }
    int Fsync(int fd) override { return Around([&] { return CPosixFileOps::Fsync(fd); }); }
    int Close(int fd) override { return Around([&] { return CPosixFileOps::Close(fd); }); }
    int Unlink(const char* path) override { return Around([&] { return CPosixFileOps::Unlink(path); }); }
    int Rename(const char* from, const char* to) override {
        return Around([&] { return CPosixFileOps::Rename(from, to); });
    }
    int SyncDirectoryOf(const char* path) override {
        return Around([&] { return CPosixFileOps::SyncDirectoryOf(path); });
    }

private:
    void Step() {
        if (m_step++ == m_target) _exit(0);
    }
    template <typename F>
    int Around(F operation) {
        Step();
        int result = operation();
        Step();
        return result;
    }
    int m_target;
    int m_step = 0;
};

std::string Printed(const tinyxml2::XMLDocument& document) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

std::string ConfigText(int devices) {
    std::string text = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">";
    for (int i = 1; i <= devices; ++i)
        text += "<Device Number=\"" + std::to_string(i) + "\" Enabled=\"1\" Name=\"Site " + std::to_string(i) +
                "\" ipAddress=\"127.0.0.1\" Port=\"80\" username=\"u\" password=\"p\"><Input ID=\"1\" Name=\"D\" "
                "Type=\"5\" DeviceId=\"10\"/></Device>";
    return text + "</AccessDevices></Orlin>";
}

class SaveKillTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_workDir.Make("zudodivo-savekill"));
        m_dir = m_workDir.Path();
    }
    void TearDown() override { m_workDir.Leave(); }

    // Runs one save in a child that ends at step target; returns the child's exit code.
    int SaveDyingAt(int target, const std::string& path, const std::string& text) {
        pid_t pid = fork();
        if (pid == 0) {
            tinyxml2::XMLDocument document;
            if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) _exit(1);
            DyingOps ops(target);
            int result = SafeSaveFile(document, path, nullptr, ops);
            _exit(result == 0 ? kFinished : 2);
        }
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TempWorkDir m_workDir;
    std::string m_dir;
};

TEST_P(SaveKillTest, NextLoadFindsOldOrNewConfiguration) {
    const bool hadOldFile = GetParam();
    tinyxml2::XMLDocument oldDocument, newDocument;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, oldDocument.Parse(ConfigText(1).c_str()));
    ASSERT_EQ(tinyxml2::XML_SUCCESS, newDocument.Parse(ConfigText(3).c_str()));
    const std::string oldText = Printed(oldDocument), newText = Printed(newDocument);
    int target = 0;
    for (; target < 200; ++target) {
        const std::string dir = m_dir + "/" + std::to_string(target);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        const std::string path = dir + "/zudodivo.xml";
        if (hadOldFile) {
            ASSERT_EQ(0, SafeSaveFile(oldDocument, path));
        }
        int code = SaveDyingAt(target, path, ConfigText(3));
        ASSERT_TRUE(code == 0 || code == kFinished) << "step " << target << ": child ended with " << code;

        tinyxml2::XMLDocument loaded;
        int result = LoadFileWithBackup(loaded, path);
        if (!hadOldFile && result == tinyxml2::XML_ERROR_FILE_NOT_FOUND) {
            EXPECT_NE(kFinished, code) << "a finished save left no file";
        } else {
            ASSERT_EQ(0, result) << "step " << target << ": no loadable configuration";
            const std::string text = Printed(loaded);
            EXPECT_TRUE(text == oldText || text == newText) << "step " << target << ": loaded " << text;
            if (code == kFinished) {
                EXPECT_EQ(newText, text);
            }
        }
        // a second load (the next Open after that) gives the same
        tinyxml2::XMLDocument again;
        if (result == 0) {
            ASSERT_EQ(0, LoadFileWithBackup(again, path)) << "step " << target;
            EXPECT_EQ(Printed(loaded), Printed(again)) << "step " << target;
        }
        if (code == kFinished) break;
    }
    EXPECT_GT(target, 6) << "the save ran through fewer steps than it has file operations";
    EXPECT_LT(target, 200) << "the save never finished";
}

INSTANTIATE_TEST_SUITE_P(Save, SaveKillTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OverOldFile") : std::string("FirstSave");
                         });

}  // namespace
}  // namespace qv
