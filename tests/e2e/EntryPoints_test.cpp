// The eight entry points of the real library, driven with raw host records: replies byte for
// byte with sentinels around every field, the callback records, the Write filter, the loop
// call, Unload and a second Load, and entry points called with no plug-in object.
#if defined(__i386__)

#include <dirent.h>

#include <functional>
#include <thread>

#include "LoadedLibraryFixture.h"

namespace qv {
namespace e2e {
namespace {

const char* const kDescription =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Orlin Delta=\"0\"><Modules><Module Name=\"zudodivo\" "
    "ID=\"4849664\" Version=\"19.09.1.0\"/></Modules></Orlin>";

// A saved configuration that turns trace lines on, so that every applied document shows.
const char* const kTracingConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Orlin Delta=\"0\">\n"
    "    <AccessDevices ID=\"4849664\" TraceLevel=\"25\"/>\n</Orlin>\n";

std::string StatusDocument(const std::string& marker) {
    return "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"200\" Marker=\"" + marker +
           "\"/></AccessDevices></Orlin>";
}

size_t ThreadCount() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

typedef LoadedLibraryFixture EntryPoints;

TEST_F(EntryPoints, LoadReplyIsTheRegistrationBlockAndNothingElseIsWritten) {
    SCall load = m_session->Load();
    EXPECT_EQ(load.returned, 0);
    struct Word { size_t offset; uint32_t value; } words[] = {
        {0x08, 0x004A0000}, {0x0C, 0}, {0x10, 0}, {0x14, 0x03000010}, {0x18, 0}, {0x1C, 0},
        {0x20, 0}, {0x24, 0x01000010}, {0x28, 0}, {0x3C, 0}};
    struct Byte { size_t offset; uint8_t value; } bytes[] = {
        {0x34, 1}, {0x35, 0}, {0x36, 0}, {0x37, 1}, {0x38, 0}, {0x39, 0}};
    ByteSet written;
    for (const Word& word : words) {
        EXPECT_EQ(load.reply.Get32(word.offset), word.value) << "offset 0x" << std::hex << word.offset;
        written = written + Field(word.offset, 4);
    }
    for (const Byte& byte : bytes) {
        EXPECT_EQ(load.reply.Get8(byte.offset), byte.value) << "offset 0x" << std::hex << byte.offset;
        written = written + Field(byte.offset, 1);
    }
    // 0x00-0x07, 0x2C-0x33, 0x3A-0x3B and everything past 0x40 stay as the host left them.
    EXPECT_TRUE(Untouched(load.reply, written));
    EXPECT_TRUE(Untouched(load.request, Field(0x0C, 4)));
}

TEST_F(EntryPoints, CallbackRecordsAreLaidOutAsTheHostReadsThem) {
    StartPlugin();
    ASSERT_TRUE(WaitForText("<Modules>"));
    std::vector<SRecordedMessage> messages = m_recorder.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_TRUE(messages.front().IsLog());
    EXPECT_EQ(messages.front().text.compare(0, 8, "libcurl "), 0) << messages.front().text;
    EXPECT_EQ(messages.front().level, 25);
    for (const SRecordedMessage& message : messages) {
        CRecordBuffer raw(message.raw.size());
        std::copy(message.raw.begin(), message.raw.end(), raw.Data());
        ASSERT_EQ(raw.Size(), 184u);
        EXPECT_EQ(raw.Get32(0x00), 184u);
        EXPECT_EQ(raw.Get32(0x04), 1u);
        EXPECT_EQ(raw.Get32(0x10), kOwnId);
        EXPECT_EQ(raw.Get32(0x14), 0u);
        EXPECT_EQ(raw.Get32(0x20), 0u);
        EXPECT_EQ(raw.Get32(0x24), 0u);
        for (size_t i = 0x2C; i < 184; ++i) ASSERT_EQ(raw.Get8(i), 0) << "byte 0x" << std::hex << i;
        ASSERT_EQ(message.replyRaw.size(), 12u);
        const uint8_t reply[12] = {12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_TRUE(std::equal(message.replyRaw.begin(), message.replyRaw.end(), reply));
        if (message.IsLog()) {
            EXPECT_EQ(message.length, message.text.size() + 1) << message.text;
            EXPECT_EQ(message.category, 64u);
            EXPECT_EQ(message.type, 0x01000002u);
        } else {
            EXPECT_EQ(message.length, message.text.size());
            EXPECT_EQ(message.type, 0x01000010u);
            EXPECT_EQ(message.level, 0);
        }
    }
}

TEST_F(EntryPoints, OpenSendsTheDescriptionExactly) {
    StartPlugin();
    ASSERT_TRUE(WaitForText("<Modules>"));
    std::vector<SRecordedMessage> documents = Documents(256);
    ASSERT_FALSE(documents.empty());
    EXPECT_EQ(documents.front().text, kDescription);
    EXPECT_EQ(documents.front().length, strlen(kDescription));
}

// Each entry point returns 0, writes only its own fields and leaves its request alone.
TEST_F(EntryPoints, RepliesOfEveryEntryPoint) {
    m_session->Load();
    const std::string config = "<Orlin Delta=\"1\"/>";
    const ByteSet ioctlFields = Field(0x08, 4) + Field(0x14, 8);
    const ByteSet writeFields = Field(0x0C, 1) + Field(0x10, 12);
    struct Case {
        const char* name;
        std::function<SCall()> call;
        std::vector<std::pair<size_t, int32_t>> fields;
        ByteSet hostFields;  // what the host put into the request
    } cases[] = {
        {"Read", [&] { return m_session->Read(); }, {{0x10, 0}}, {}},
        {"Seek", [&] { return m_session->Seek(); }, {{0x08, -1}}, {}},
        {"IOCTL 7", [&] { return m_session->Ioctl(7); }, {{0x0C, -1}}, ioctlFields},
        {"IOCTL 0", [&] { return m_session->Ioctl(0); }, {{0x0C, -1}}, ioctlFields},
        {"IOCTL 2", [&] { return m_session->PostConfig(config); }, {{0x0C, 0}}, ioctlFields},
        {"Write", [&] { return m_session->Write(StatusDocument("w"), 0); }, {{0x10, 0}}, writeFields},
        {"Write refused", [&] { return m_session->Write(StatusDocument("r"), 0, true); }, {{0x10, -1}},
         writeFields},
        {"Write own", [&] { return m_session->Write(StatusDocument("o"), kOwnId); }, {{0x10, 0}}, writeFields},
        {"Open", [&] { return m_session->Open(); }, {{0x08, 0}, {0x0C, 0}}, {}},
        {"Close", [&] { return m_session->Close(); }, {{0x08, 0}}, {}},
        {"Unload", [&] { return m_session->Unload(); }, {{0x08, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCall result = c.call();
        EXPECT_EQ(result.returned, 0) << c.name;
        ByteSet written;
        for (const auto& field : c.fields) {
            EXPECT_EQ(result.reply.GetI32(field.first), field.second) << c.name;
            written = written + Field(field.first, 4);
        }
        EXPECT_TRUE(Untouched(result.reply, written)) << c.name;
        EXPECT_TRUE(Untouched(result.request, c.hostFields)) << c.name << " (request)";
    }
}

// Before Load and after Unload there is no plug-in object: nothing may crash, Write and
// IOCTL code 2 say the text was not taken, the others answer as usual, and the host hears
// nothing.
class NoPluginObject : public LoadedLibraryFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(NoPluginObject, EntryPointsAnswerWithoutAnObject) {
    const bool afterUnload = GetParam();
    if (afterUnload) {
        m_session->Load();
        m_session->Unload();
    }
    size_t heard = m_recorder.Count();
    struct Case {
        const char* name;
        std::function<SCall()> call;
        size_t offset;
        int32_t value;
    } cases[] = {
        {"Write", [&] { return m_session->Write(StatusDocument("x"), 0); }, 0x10, -1},
        {"IOCTL 2", [&] { return m_session->PostConfig("<Orlin Delta=\"0\"/>"); }, 0x0C, -1},
        {"IOCTL 9", [&] { return m_session->Ioctl(9); }, 0x0C, -1},
        {"Read", [&] { return m_session->Read(); }, 0x10, 0},
        {"Seek", [&] { return m_session->Seek(); }, 0x08, -1},
        {"Open", [&] { return m_session->Open(); }, 0x08, 0},
        {"Close", [&] { return m_session->Close(); }, 0x08, 0},
        {"Unload", [&] { return m_session->Unload(); }, 0x08, 0},
    };
    for (const Case& c : cases) {
        SCall result = c.call();
        EXPECT_EQ(result.returned, 0) << c.name;
        EXPECT_EQ(result.reply.GetI32(c.offset), c.value) << c.name;
        ByteSet written = Field(c.offset, 4) + (std::string(c.name) == "Open" ? Field(0x0C, 4) : ByteSet());
        EXPECT_TRUE(Untouched(result.reply, written)) << c.name;
    }
    // IOCTL code 1 has no loop to run: it returns at once and leaves its reply alone.
    m_session->StartLoop();
    ASSERT_TRUE(m_session->WaitLoopEnded(5s));
    EXPECT_TRUE(Untouched(m_session->LoopCall().reply, ByteSet()));
    EXPECT_EQ(m_recorder.Count(), heard);
}

INSTANTIATE_TEST_SUITE_P(BeforeLoadAndAfterUnload, NoPluginObject, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AfterUnload") : std::string("BeforeLoad");
                         });

// Refused writes and the plug-in's own messages are never queued; any other id is.
TEST_F(EntryPoints, WriteQueuesOnlyForeignUnrefusedMessages) {
    WriteFile("zudodivo.xml", kTracingConfig);
    StartPlugin();
    ASSERT_TRUE(WaitForText("name=config,dir=in")) << "trace lines did not come on";
    struct Case {
        const char* marker;
        uint32_t id;
        bool refuse;
        bool queued;
    } cases[] = {
        {"refused", 0x00010000, true, false},
        {"refused-foreign-zero", 0, true, false},
        {"own", 0x004A0000, false, false},
        {"own-low-bits", 0x004A1234, false, false},
        {"own-high-bits", 0xF04AFFFF, false, false},
        {"zero", 0, false, true},
        {"other", 0x004B0000, false, true},
        {"bit24", 0x014A0000, false, true},
    };
    for (const Case& c : cases) {
        SCall result = m_session->Write(StatusDocument(c.marker), c.id, c.refuse);
        EXPECT_EQ(result.reply.GetI32(0x10), c.refuse ? -1 : 0) << c.marker;
    }
    // A last foreign message: once it has been applied, every earlier one has been too.
    m_session->Write(StatusDocument("last"), 0x00010000);
    ASSERT_TRUE(WaitForText("Marker=\"last\""));
    for (const Case& c : cases) {
        bool seen = m_recorder.WaitForText(std::string("Marker=\"") + c.marker + "\"", 0ms);
        EXPECT_EQ(seen, c.queued) << c.marker;
    }
}

// IOCTL code 1 returns after Close without waiting for the next worker tick, whether Close
// comes while it runs or before it. A loop that waited could not end sooner than one tick
// period (2 s) after the tick was armed, so each test measures from a moment before that.
const auto kTickPeriod = 2000ms;

// The configuration document the worker tick sends (not the description, sent at Load).
bool IsConfiguration(const SRecordedMessage& message) {
    return message.IsDocument() && message.category == 256 && message.text.find("<Modules") == std::string::npos;
}

TEST_F(EntryPoints, LoopCallReturnsPromptlyAfterClose) {
    // The configuration from the file is sent by the first tick, which then arms the next.
    WriteFile("zudodivo.xml", kTracingConfig);
    std::mutex mutex;
    std::chrono::steady_clock::time_point sent{};
    m_recorder.SetListener([&](const SRecordedMessage& message) {
        std::lock_guard<std::mutex> guard(mutex);
        if (IsConfiguration(message) && sent == std::chrono::steady_clock::time_point{})
            sent = std::chrono::steady_clock::now();
    });
    StartPlugin();
    ASSERT_TRUE(m_recorder.WaitFor(
        [](const std::vector<SRecordedMessage>& messages) {
            for (const SRecordedMessage& message : messages)
                if (IsConfiguration(message)) return true;
            return false;
        },
        10s));
    m_session->Close();
    ASSERT_TRUE(m_session->WaitLoopEnded(5s));
    auto ended = std::chrono::steady_clock::now();
    m_recorder.SetListener(nullptr);
    // The listener ran inside the callback, before the loop could end.
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_LT(ended - sent, kTickPeriod);
    EXPECT_TRUE(Untouched(m_session->LoopCall().reply, ByteSet()));
    EXPECT_EQ(m_session->LoopCall().returned, 0);
}

TEST_F(EntryPoints, CloseBeforeTheLoopStartsEndsTheLoopAtOnce) {
    m_session->Load();
    m_session->Open();
    m_session->Close();
    auto started = std::chrono::steady_clock::now();
    m_session->StartLoop();
    ASSERT_TRUE(m_session->WaitLoopEnded(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kTickPeriod);
}

// Unload leaves no thread behind and stops all messages; a second Load starts afresh.
TEST_F(EntryPoints, UnloadReleasesAndASecondLoadWorks) {
    size_t threads = ThreadCount();
    StartPlugin();
    ASSERT_TRUE(WaitForText("<Modules>"));
    m_session->Close();
    ASSERT_TRUE(m_session->WaitLoopEnded(5s));
    m_session->Unload();
    EXPECT_EQ(ThreadCount(), threads);
    size_t heard = m_recorder.Count();
    EXPECT_EQ(m_session->Write(StatusDocument("after"), 0).reply.GetI32(0x10), -1);
    EXPECT_EQ(m_recorder.Count(), heard);

    m_session.reset(new CHostSession(m_library, CMessageRecorder::CallbackAddress()));
    SCall load = m_session->Load();
    EXPECT_EQ(load.reply.Get32(0x08), kOwnId);
    ASSERT_GT(m_recorder.Count(), heard);
    EXPECT_EQ(m_recorder.Messages()[heard].text.compare(0, 8, "libcurl "), 0);
    m_session->StartLoop();
    m_session->Open();
    ASSERT_TRUE(m_recorder.WaitFor(
        [&](const std::vector<SRecordedMessage>& messages) {
            for (size_t i = heard; i < messages.size(); ++i)
                if (messages[i].text == kDescription) return true;
            return false;
        },
        5s));
    EXPECT_EQ(m_session->PostConfig("<Orlin Delta=\"1\"/>").reply.GetI32(0x0C), 0);
}

// A host that answers a message with a failure gets no retry; the plug-in carries on.
TEST_F(EntryPoints, HostFailureResultDoesNotStopThePlugin) {
    m_recorder.SetReplyResult(5);
    ::testing::internal::CaptureStderr();
    StartPlugin();
    bool described = WaitForText("<Modules>");
    std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(described);
    EXPECT_NE(errors.find("zudodivo: error code 5"), std::string::npos) << errors;
    size_t descriptions = 0;
    for (const SRecordedMessage& message : m_recorder.Messages()) descriptions += message.text == kDescription;
    EXPECT_EQ(descriptions, 1u);
    m_recorder.SetReplyResult(0);
}

}  // namespace
}  // namespace e2e
}  // namespace qv

#endif  // __i386__
