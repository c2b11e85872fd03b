// A temporary working directory of the test's own: made under /tmp and entered in the test's
// set-up, left and removed with what it holds in its tear-down. Thread: the test's.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace test {

class TempWorkDir {
public:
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

    // Back to the directory the test started in, then the temporary one removed.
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

}  // namespace test
}  // namespace qv
