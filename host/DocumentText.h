// Documents as text: the compact print the host receives, the indented print of the
// configuration file, and the trace form of a document with its credentials masked. Each is
// printed straight into its text, without a copy of the tree or of the printed bytes.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tinyxml2 { class XMLDocument; }

namespace qv {

extern const char* const kCredentialMask;

// Whether an attribute of that name carries a credential: "password" or "Password".
bool IsCredentialAttribute(const char* name);

// "<" -> "{", ">" -> "}".
std::string TraceXml(const std::string& text);
// The same in place, for the part of text from position from on.
void TraceInPlace(std::string& text, size_t from = 0);

// Compact and indented prints of a document, byte for byte tinyxml2's (without the zero byte
// that ends its buffer). The indented one (a configuration file) is measured first and held
// in a text of exactly its size.
std::string PrintCompact(const tinyxml2::XMLDocument& document);
std::string PrintIndented(const tinyxml2::XMLDocument& document);
// TraceXml of the compact print with every "password"/"Password" attribute value replaced
// by the credential mask, as trace lines carry documents; the document is not changed.
std::string MaskedTraceText(const tinyxml2::XMLDocument& document);
// Masks the attributes in a text that may not parse; used for documents as received.
std::string MaskedTraceText(const std::string& xmlText);

}  // namespace qv
