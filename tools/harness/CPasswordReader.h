// Reads the password for the diagnostic mode without ever echoing it: the first line of a
// file ("-" for standard input), or a prompt on the controlling terminal with echo off.
// Thread: the caller's.
#pragma once

#include <string>

namespace qv {
namespace harness {

class CPasswordReader {
public:
    // The first line of the file, without its line end.
    static bool FromFile(const std::string& path, std::string& password, std::string& error);
    // Prompts on /dev/tty with echo off and restores the terminal afterwards.
    static bool FromPrompt(const std::string& prompt, std::string& password, std::string& error);
    // Strips one trailing "\n" or "\r\n".
    static std::string FirstLine(const std::string& text);
};

}  // namespace harness
}  // namespace qv
