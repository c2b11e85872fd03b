// Fixture for tests that load the real plug-in library: a temporary working directory of the
// test's own, the library opened through the harness loader, a recorder installed as the
// host's callback, and an orderly shut-down at the end. Thread: the test's; the plug-in's loop
// runs on the session's thread.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "CHostSession.h"
#include "CMessageRecorder.h"
#include "CPluginLibrary.h"
#include "CRecordBuffer.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace e2e {

using namespace std::chrono_literals;
using harness::CHostSession;
using harness::CMessageRecorder;
using harness::CPluginLibrary;
using harness::CRecordBuffer;
using harness::SCall;
using harness::SRecordedMessage;

const uint32_t kOwnId = 0x004A0000;

// The indexes of bytes the test allows an entry point to write.
typedef std::set<size_t> ByteSet;
inline ByteSet Field(size_t offset, size_t width) {
    ByteSet bytes;
    for (size_t i = 0; i < width; ++i) bytes.insert(offset + i);
    return bytes;
}
inline ByteSet operator+(ByteSet a, const ByteSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Every byte outside the allowed set still holds the sentinel.
inline ::testing::AssertionResult Untouched(const CRecordBuffer& buffer, const ByteSet& allowed,
                                            const CRecordBuffer* original = nullptr) {
    for (size_t i = 0; i < buffer.Size(); ++i) {
        if (allowed.count(i)) continue;
        uint8_t expected = original ? original->Get8(i) : buffer.Fill();
        if (buffer.Get8(i) != expected)
            return ::testing::AssertionFailure() << "byte 0x" << std::hex << i << " changed to 0x"
                                                 << int(buffer.Get8(i));
    }
    return ::testing::AssertionSuccess();
}

class LoadedLibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_workDir.Enter("zudodivo-e2e"));
        ASSERT_TRUE(m_library.Open(ZUDODIVO_LIBRARY)) << m_library.Error();
        m_recorder.Install();
        m_session.reset(new CHostSession(m_library, CMessageRecorder::CallbackAddress()));
    }

    void TearDown() override {
        if (m_session) {
            if (m_session->LoopRunning()) {
                m_session->Close();
                EXPECT_TRUE(m_session->WaitLoopEnded(10s)) << "IOCTL code 1 did not return after Close";
            }
            m_session->Unload();
            bool ended = !m_session->LoopRunning();
            m_session.reset();
            if (ended) m_library.Close();  // never unmap code a stuck loop still runs
        }
        EXPECT_EQ(0u, m_recorder.Dropped()) << "the test looked at a history cut short: keep more";
        m_workDir.Leave();
    }

    // Load, loop thread, Open: the order the host uses.
    void StartPlugin() {
        SCall load = m_session->Load();
        ASSERT_EQ(load.reply.Get32(0x08), kOwnId);
        m_session->StartLoop();
        m_session->Open();
    }

    void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream out(name, std::ios::binary);
        out << text;
    }

    bool WaitForText(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
        return m_recorder.WaitForText(needle, timeout);
    }

    std::vector<SRecordedMessage> Documents(uint32_t category) const {
        std::vector<SRecordedMessage> out;
        for (const SRecordedMessage& message : m_recorder.Messages())
            if (message.IsDocument() && message.category == category) out.push_back(message);
        return out;
    }

    test::TempWorkDir m_workDir;
    CPluginLibrary m_library;
    // Every message of the test, for the checks that look back (bounded, far above what a
    // test sees; TearDown fails a test that went past it).
    CMessageRecorder m_recorder{100000};
    std::unique_ptr<CHostSession> m_session;
};

}  // namespace e2e
}  // namespace qv
