// Reading a password from a file or a silent terminal prompt. Thread: the caller's.
#include "CPasswordReader.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qv {
namespace harness {

// FirstLine is the common last step of both readers: it cuts at the first newline and then drops
// one carriage return, so "abc\r\nxyz" gives "abc". Passwords come back through the reference
// argument, and error is set just when a reader returns false. An empty source yields an empty
// password and still counts as success.
std::string CPasswordReader::FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool CPasswordReader::FromFile(const std::string& path, std::string& password, std::string& error) {
    std::stringstream content;
    if (path == "-") {
        std::string line;
        std::getline(std::cin, line);
        content << line;
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read password file " + path + ": " + strerror(errno);
            return false;
        }
        content << in.rdbuf();
    }
    password = FirstLine(content.str());
    return true;
}

bool CPasswordReader::FromPrompt(const std::string& prompt, std::string& password, std::string& error) {
    // Opening /dev/tty reaches the user even when standard input is redirected.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "no terminal to ask for the password: give --password-file FILE (or - for standard input)";
        return false;
    }
    struct termios saved;
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        struct termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the Enter key's newline, so later output starts on a fresh line.
        silent.c_lflag |= ECHONL;
        // TCSAFLUSH discards keys typed before echo went off.
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    ssize_t ignored = write(fd, prompt.data(), prompt.size());
    (void)ignored;
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    close(fd);
    password = FirstLine(line);
    return true;
}

}  // namespace harness
}  // namespace qv
