// A temporary working directory of the test's own: made under /tmp and entered in the test's
// set-up, left and removed with what it holds in its tear-down; or only made (a directory for
// files the test writes, such as certificates), then removed. ScopedWorkDir does the same for
// the lifetime of an object. Thread: the test's.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace test {

class TempWorkDir {
public:
    TempWorkDir() = default;
    ~TempWorkDir() { Leave(); }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    // Makes /tmp/<prefix>-XXXXXX and changes into it. Call under ASSERT_NO_FATAL_FAILURE.
    void Enter(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern;
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        m_previous = previous;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }

    // Makes /tmp/<prefix>-XXXXXX without changing into it. Call under ASSERT_NO_FATAL_FAILURE.
    void Make(const std::string& prefix) { ASSERT_TRUE(Create(prefix)) << "mkdtemp /tmp/" << prefix; }
    // The same without an assertion, for a set-up that skips its tests without the directory.
    bool Create(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) return false;
        m_dir = pattern;
        return true;
    }

    // Back to the directory the test started in (when it was entered), then the temporary one
    // removed.
    void Leave() {
        if (!m_previous.empty()) {
            EXPECT_EQ(chdir(m_previous.c_str()), 0);
        }
        if (!m_dir.empty()) {
            std::string command = "rm -rf '" + m_dir + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
        m_previous.clear();
        m_dir.clear();
    }

    const std::string& Path() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_previous;
};

// A TempWorkDir entered while the object lives: a member of a fixture or a local of a test.
class ScopedWorkDir {
public:
    explicit ScopedWorkDir(const std::string& prefix) { m_dir.Enter(prefix); }
    ~ScopedWorkDir() { m_dir.Leave(); }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
    const std::string& Path() const { return m_dir.Path(); }

private:
    TempWorkDir m_dir;
};

}  // namespace test
}  // namespace qv
