// Documents as text: the compact print the host receives, and the trace form of a document
// with its credentials masked. Pure functions of their arguments; any thread.
#pragma once

#include <string>

namespace tinyxml2 { class XMLDocument; }

namespace qv {

extern const char* const kCredentialMask;

// "<" -> "{", ">" -> "}".
std::string TraceXml(const std::string& text);

// Compact print of a document, and the same with every "password"/"Password" attribute
// value replaced by the credential mask, as trace lines carry documents.
std::string PrintCompact(const tinyxml2::XMLDocument& document);
std::string MaskedTraceText(const tinyxml2::XMLDocument& document);
// Masks the attributes in a text that may not parse; used for documents as received.
std::string MaskedTraceText(const std::string& xmlText);

}  // namespace qv
