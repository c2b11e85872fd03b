// A save that fails because the working directory's disk is full or read-only, end to end
// through the real library: the host still gets the configuration, the error is logged, the
// old file stays whole and no ".pending" is left; the device keeps being served; once the
// disk is writable again the plug-in saves on a later tick without sending the document again.
// The working directory is a small tmpfs the test mounts itself (needs root; skipped without).
// Thread: the test's; the plug-in runs on the host session's threads.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "system/SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const char* const kConfigFile = "zudodivo.xml";
const char* const kPendingFile = "zudodivo.xml.pending";
const char* const kBackupFile = "zudodivo.xml.bak";
const char* const kFillerFile = "filler";
const char* const kMountOptions = "size=512k,mode=0700";

enum class EFault { kDiskFull, kReadOnly };

struct SSaveCase {
    const char* name;
    EFault fault;
    bool overOldFile;  // a complete file was saved before the fault (else the first save fails)
};

void PrintTo(const SSaveCase& c, std::ostream* out) { *out << c.name; }

bool Exists(const char* name) {
    struct stat info;
    return stat(name, &info) == 0;
}

class SaveFaultTest : public SystemTest, public ::testing::WithParamInterface<SSaveCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting the tmpfs working directory needs root";
        ASSERT_NO_FATAL_FAILURE(SystemTest::SetUp());
        m_mountPoint = m_workDir.Path() + "/disk";
        ASSERT_EQ(0, mkdir(m_mountPoint.c_str(), 0700)) << strerror(errno);
        if (mount("tmpfs", m_mountPoint.c_str(), "tmpfs", 0, kMountOptions) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs on " << m_mountPoint << ": " << strerror(errno);
        m_mounted = true;
        ASSERT_EQ(0, chdir(m_mountPoint.c_str())) << strerror(errno);
    }

    void TearDown() override {
        // The plug-in goes first: it must not save into the disk while it is unmounted.
        StopPlugin();
        if (m_mounted) {
            EXPECT_EQ(0, chdir(m_workDir.Path().c_str())) << strerror(errno);
            if (umount(m_mountPoint.c_str()) != 0) {
                ADD_FAILURE() << "umount " << m_mountPoint << ": " << strerror(errno);
                umount2(m_mountPoint.c_str(), MNT_DETACH);
            }
            m_mounted = false;
        }
        SystemTest::TearDown();
    }

    // Fills the disk until a write fails with ENOSPC.
    void FillDisk() {
        int fd = open(kFillerFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << strerror(errno);
        std::vector<char> block(4096, 'x');
        int error = 0;
        for (;;) {
            ssize_t n = write(fd, block.data(), block.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
        }
        EXPECT_EQ(0, close(fd));
        ASSERT_EQ(ENOSPC, error) << strerror(error);
    }

    void Remount(bool readOnly) {
        unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        ASSERT_EQ(0, mount("tmpfs", m_mountPoint.c_str(), "tmpfs", flags, kMountOptions))
            << (readOnly ? "remount ro: " : "remount rw: ") << strerror(errno);
    }

    void Break(EFault fault) {
        if (fault == EFault::kDiskFull) {
            ASSERT_NO_FATAL_FAILURE(FillDisk());
        } else {
            ASSERT_NO_FATAL_FAILURE(Remount(true));
            // the fault is real: nothing can be created here now
            EXPECT_LT(open("probe", O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0);
        }
    }

    void Mend(EFault fault) {
        if (fault == EFault::kDiskFull) {
            ASSERT_EQ(0, unlink(kFillerFile)) << strerror(errno);
        } else {
            ASSERT_NO_FATAL_FAILURE(Remount(false));
        }
    }

    // Configuration documents (with devices) sent to the host from message index from on.
    size_t ConfigsSent(size_t from) const {
        std::vector<SRecordedMessage> messages = Messages();
        size_t n = 0;
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].IsDocument() && messages[i].category == kConfigCategory &&
                messages[i].text.find("<Device ") != std::string::npos)
                ++n;
        return n;
    }

    // The device of that number in the saved file, compared by its attributes and its
    // components with the last configuration sent to the host.
    bool FileMatchesLastConfig(int number) const { return TextMatchesLastConfig(ReadFile(kConfigFile), number); }
    bool TextMatchesLastConfig(const std::string& file, int number) const {
        tinyxml2::XMLDocument doc;
        if (file.empty() || doc.Parse(file.c_str()) != tinyxml2::XML_SUCCESS) return false;
        if (!FindDevice(doc, number)) return false;
        std::string last = LastConfig();
        std::vector<SHostComponent> saved = ComponentsOf(file, number), sent = ComponentsOf(last, number);
        if (saved.size() != sent.size()) return false;
        for (size_t i = 0; i < saved.size(); ++i)
            if (saved[i].id != sent[i].id || saved[i].name != sent[i].name) return false;
        return true;
    }

    static bool FileHasDevice(const std::string& text, int number) {
        tinyxml2::XMLDocument doc;
        return doc.Parse(text.c_str()) == tinyxml2::XML_SUCCESS && FindDevice(doc, number) != nullptr;
    }

    // The device on the simulator is still polled and its events still reach the host.
    void ExpectServed(SimProcess& sim) {
        ASSERT_TRUE(sim.ClearRequestLog());
        EXPECT_GE(sim.WaitForRequests("/TessaroService/EventsAndStayAlive", 2, 10000).size(), 2u)
            << "the device stopped polling";
        const size_t mark = Mark();
        ASSERT_TRUE(sim.InjectEvent({{"ENUM", "300"}, {"UNIQUEID", "20"}, {"STATE", "ACTIVATED"}}));
        EXPECT_TRUE(WaitForBits(1, HostId(1, kRelay, "20"), 0x40, mark)) << "the event did not reach the host";
        EXPECT_EQ(3, States(1).back());
    }

    std::string m_mountPoint;
    bool m_mounted = false;
};

TEST_P(SaveFaultTest, FailedSaveKeepsOldFileAndSucceedsOnceDiskRecovers) {
    const SSaveCase& c = GetParam();
    SimProcess sim;
    std::string oldFile;
    if (c.overOldFile) {
        ASSERT_TRUE(sim.Start(Site())) << sim.Error();
        SDeviceSpec one;
        one.port = sim.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(one), 1));
        ASSERT_TRUE(WaitForState(1, 3)) << ::testing::PrintToString(States(1));
        // discovery has been sent and saved: the file holds device 1 with its components (the
        // text kept is the one that matched: a second read could meet a save's swap)
        ASSERT_TRUE(WaitFor([&] {
            oldFile = ReadFile(kConfigFile);
            return HostId(1, kRelay, "20") >= 0 && TextMatchesLastConfig(oldFile, 1);
        })) << oldFile;
    } else {
        StartPlugin("");
        ASSERT_TRUE(WaitForLog(50, "using default config in zudodivo.xml : 3"));
    }

    ASSERT_NO_FATAL_FAILURE(Break(c.fault));
    const size_t mark = Mark();
    SDeviceSpec spare;
    spare.number = 2;
    spare.enabled = 0;
    spare.name = "Spare";
    Configure(ConfigDocument(DeviceElement(spare), 1, 1));

    ASSERT_TRUE(WaitForLog(75, "Error saving config file zudodivo.xml : 4", mark));
    ASSERT_EQ(1u, ConfigsSent(mark)) << "the host must get the configuration although the save failed";
    EXPECT_TRUE(FileHasDevice(LastConfig(mark), 2));
    EXPECT_EQ(oldFile, ReadFile(kConfigFile));
    EXPECT_EQ(c.overOldFile, Exists(kConfigFile));
    EXPECT_FALSE(Exists(kPendingFile));

    // the device is served meanwhile, and the saves retried on these ticks change nothing
    if (c.overOldFile) {
        ASSERT_NO_FATAL_FAILURE(ExpectServed(sim));
    }
    EXPECT_EQ(oldFile, ReadFile(kConfigFile));
    EXPECT_FALSE(Exists(kPendingFile));
    EXPECT_EQ(1u, CountLogs(75, "Error saving config file", mark)) << "a retry must not repeat the error line";

    ASSERT_NO_FATAL_FAILURE(Mend(c.fault));
    ASSERT_TRUE(WaitFor([&] { return FileHasDevice(ReadFile(kConfigFile), 2); }, 10s))
        << "not saved after the disk recovered: " << ReadFile(kConfigFile);
    EXPECT_TRUE(WaitForLog(50, "saved config file zudodivo.xml after an earlier failure", mark));
    if (c.overOldFile) {
        EXPECT_TRUE(FileMatchesLastConfig(1)) << ReadFile(kConfigFile);
    }
    EXPECT_EQ(1u, ConfigsSent(mark)) << "the retry sent the configuration to the host again";
    EXPECT_FALSE(Exists(kPendingFile));
    EXPECT_FALSE(Exists(kBackupFile));
    EXPECT_TRUE(m_session->LoopRunning());
}

const SSaveCase kSaveCases[] = {
    {"DiskFull", EFault::kDiskFull, true},
    {"DiskFullOnFirstSave", EFault::kDiskFull, false},
    {"ReadOnly", EFault::kReadOnly, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SSaveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
