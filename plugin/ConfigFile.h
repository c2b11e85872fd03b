// Loading the configuration file with its ".bak" fallback, and saving it safely through a
// ".pending" copy and a swap. Thread: the host thread of Open (load), the service thread (save).
#pragma once

#include <string>

#include "plugin/FileOps.h"

namespace tinyxml2 { class XMLDocument; }

namespace qv {

// tinyxml2 result codes: 0 loaded; 3 no file; a parse error code otherwise. On 0 the document
// holds the content of path, or of path + ".bak", which then takes the name path.
int LoadFileWithBackup(tinyxml2::XMLDocument& document, const std::string& path,
                       IFileOps& ops = DefaultFileOps());

// Writes the text (the document printed with indentation) plus one zero byte into
// path + ".pending" (owner read/write only, flushed to disk), then swaps it in, keeping
// path + ".bak" until the swap has succeeded. Returns 0, or 4 for every failure; errorText
// (if given) receives the reason.
int SafeSaveFile(const std::string& text, const std::string& path, std::string* errorText = nullptr,
                 IFileOps& ops = DefaultFileOps());
// The same with the document printed with indentation first.
int SafeSaveFile(const tinyxml2::XMLDocument& document, const std::string& path,
                 std::string* errorText = nullptr, IFileOps& ops = DefaultFileOps());

}  // namespace qv
