// Fixture for the tests that run the harness program: a temporary directory of the test's own
// that is the harness's working directory and its TMPDIR (where its private directory goes),
// the harness run there on the real library with the test's arguments, and what the directory
// holds afterwards. Thread: the test's.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommandRun.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace diag_test {

using test::RunCommand;
using test::SCommandRun;
using test::ShellQuote;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HarnessRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_workDir.Make("zudodivo-diag"));
        m_dir = m_workDir.Path();
    }
    void TearDown() override { m_workDir.Leave(); }

    // The harness on the library (the real one by default) in the test's directory, with
    // environment settings ("NAME=value ...") before it and arguments (shell text) after
    // --library.
    SCommandRun RunHarness(const std::string& arguments, const std::string& environment = "",
                           const std::string& library = ZUDODIVO_LIBRARY) const {
        return RunCommand("cd " + ShellQuote(m_dir) + " && TMPDIR=" + ShellQuote(m_dir) + " " + environment + " " +
                          ShellQuote(ZUDODIVO_HARNESS) + " --library " + ShellQuote(library) + arguments);
    }

    // The names in the test's directory, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* entry = readdir(d)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempWorkDir m_workDir;
    std::string m_dir;
};

}  // namespace diag_test
}  // namespace qv
