// Configuration file load and safe save. Thread: the caller's; no state of its own.
#include "plugin/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <tinyxml2.h>

#include "host/DocumentText.h"

namespace qv {

namespace {

const int kSaveFailed = tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;  // 4

// Writes the bytes to pending; returns the error text, empty when all went well.
std::string WritePending(IFileOps& ops, const std::string& pending, const char* data,
                         size_t size) {
    int fd = ops.Open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return "create error " + std::to_string(errno);
    std::string error;
    // O_CREAT keeps the mode of a file that already existed: tighten it before writing.
    if (ops.Fchmod(fd, S_IRUSR | S_IWUSR) != 0) error = "create error " + std::to_string(errno);
    size_t written = 0;
    while (error.empty() && written < size) {
        ssize_t n = ops.Write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "write error " + std::to_string(errno);
        } else if (n == 0) {
            break;
        } else {
            written += static_cast<size_t>(n);
        }
    }
    if (error.empty() && written != size)
        error = "only wrote " + std::to_string(written) + " of " + std::to_string(size) + " bytes";
    // The data must be on disk before the swap, or a power cut can leave an empty file.
    if (error.empty() && ops.Fsync(fd) != 0) error = "write error " + std::to_string(errno);
    if (ops.Close(fd) != 0 && error.empty()) error = "close error " + std::to_string(errno);
    return error;
}

bool Swap(IFileOps& ops, const std::string& path, const std::string& pending,
          const std::string& backup) {
    if (ops.Unlink(backup.c_str()) != 0 && errno != ENOENT) {
        ops.Unlink(pending.c_str());
        return false;
    }
    if (ops.Rename(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
        ops.Unlink(pending.c_str());
        return false;
    }
    if (ops.Rename(pending.c_str(), path.c_str()) != 0) {
        ops.Unlink(pending.c_str());
        ops.Rename(backup.c_str(), path.c_str());
        return false;
    }
    ops.SyncDirectoryOf(path.c_str());
    ops.Unlink(backup.c_str());
    return true;
}

}  // namespace

int LoadFileWithBackup(tinyxml2::XMLDocument& document, const std::string& path, IFileOps& ops) {
    const std::string backup = path + ".bak";
    if (document.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS) {
        ops.Unlink(backup.c_str());
        return 0;
    }
    int result = document.LoadFile(backup.c_str());
    if (result != tinyxml2::XML_SUCCESS) return result;
    ops.Unlink(path.c_str());
    ops.Rename(backup.c_str(), path.c_str());
    return 0;
}

int SafeSaveFile(const tinyxml2::XMLDocument& document, const std::string& path,
                 std::string* errorText, IFileOps& ops) {
    return SafeSaveFile(PrintIndented(document), path, errorText, ops);
}

int SafeSaveFile(const std::string& text, const std::string& path, std::string* errorText, IFileOps& ops) {
    const std::string pending = path + ".pending";
    const std::string backup = path + ".bak";
    // The zero byte that ends the string is written too.
    std::string error = WritePending(ops, pending, text.c_str(), text.size() + 1);
    if (!error.empty()) {
        ops.Unlink(pending.c_str());
        if (errorText) *errorText = error;
        return kSaveFailed;
    }
    if (!Swap(ops, path, pending, backup)) {
        if (errorText) *errorText = "xml file swap failed";
        return kSaveFailed;
    }
    if (errorText) errorText->clear();
    return 0;
}

}  // namespace qv
