// The list-reply reader as the plug-in first had it, kept to check the current one against:
// the body parsed by tinyxml2 (entities processed, whitespace preserved), the rows read from
// the document into maps of strings, and a reply without rows classified by its command
// result. Tests and the differential fuzz target compare ReadListReply with it.
// Thread: any (plain functions of their arguments).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "service/ServiceReplies.h"

namespace qv {
namespace test {

typedef std::map<std::string, std::string> ReferenceRow;

struct SReferenceReply {
    EListReply kind = EListReply::NotXml;
    int faultCode = 0;
    std::vector<ReferenceRow> rows;
};

inline const char* ReferenceText(const tinyxml2::XMLElement* element) {
    if (!element) return nullptr;
    const tinyxml2::XMLNode* first = element->FirstChild();
    return first && first->ToText() ? first->Value() : nullptr;
}

inline const char* ReferenceChildText(const tinyxml2::XMLElement* element, const char* name) {
    return element ? ReferenceText(element->FirstChildElement(name)) : nullptr;
}

inline void ReferenceRowItems(const tinyxml2::XMLElement* row, ReferenceRow& out) {
    for (const tinyxml2::XMLElement* item = row->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item")) {
        const char* keyText = ReferenceChildText(item->FirstChildElement("key"), "string");
        const tinyxml2::XMLElement* value = item->FirstChildElement("value");
        const char* valueText =
            ReferenceChildText(value ? value->FirstChildElement("VorederAvedDataValue") : nullptr, "Value");
        if (keyText && valueText) out[keyText] = valueText;
    }
}

// 0, or -13 when the document holds no rows.
inline int ReferenceRows(const tinyxml2::XMLDocument& document, std::vector<ReferenceRow>& rows) {
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (document.Error() || !root) return -13;
    const std::string name = root->Name();
    const bool array = name.find("ArrayOfVorederAvedDataRow") != std::string::npos;
    const tinyxml2::XMLElement* row = nullptr;
    if (array)
        row = root->FirstChildElement("VorederAvedDataRow");
    else if (name.find("VorederAvedDataRow") != std::string::npos)
        row = root;
    if (!row) return -13;
    int position = 0;
    for (; row; row = array ? row->NextSiblingElement("VorederAvedDataRow") : nullptr) {
        ReferenceRow parsed;
        ReferenceRowItems(row, parsed);
        parsed["fakeMilliSec"] = std::to_string(++position);
        rows.push_back(parsed);
    }
    return 0;
}

inline SReferenceReply ReadReferenceListReply(const std::string& body) {
    SReferenceReply out;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) return out;
    if (ReferenceRows(document, out.rows) == 0) {
        out.kind = EListReply::Rows;
    } else {
        out.kind = EListReply::Fault;
        out.faultCode = ParseCommandResult(document);
    }
    return out;
}

// The reply as ReadListReply gives it, in the reference's terms (rows in key order).
inline SReferenceReply AsReference(const SListReply& reply, const DataRows& rows) {
    SReferenceReply out;
    out.kind = reply.kind;
    out.faultCode = reply.faultCode;
    for (const DataRow& row : rows) out.rows.emplace_back(row.begin(), row.end());
    return out;
}

// A readable account of the first difference between two replies; empty when they agree
// (the order of the keys in a row included).
inline std::string ReplyDifference(const SReferenceReply& expected, const SReferenceReply& actual) {
    auto kind = [](EListReply k) {
        return k == EListReply::Rows ? std::string("rows") : k == EListReply::Fault ? "fault" : "not XML";
    };
    if (expected.kind != actual.kind) return "verdict " + kind(expected.kind) + " != " + kind(actual.kind);
    if (expected.faultCode != actual.faultCode)
        return "fault code " + std::to_string(expected.faultCode) + " != " + std::to_string(actual.faultCode);
    if (expected.rows.size() != actual.rows.size())
        return "row count " + std::to_string(expected.rows.size()) + " != " + std::to_string(actual.rows.size());
    for (size_t i = 0; i < expected.rows.size(); ++i) {
        std::vector<std::pair<std::string, std::string>> a(expected.rows[i].begin(), expected.rows[i].end());
        std::vector<std::pair<std::string, std::string>> b(actual.rows[i].begin(), actual.rows[i].end());
        for (size_t k = 0; k < a.size() || k < b.size(); ++k) {
            std::string left = k < a.size() ? "'" + a[k].first + "'='" + a[k].second + "'" : "(none)";
            std::string right = k < b.size() ? "'" + b[k].first + "'='" + b[k].second + "'" : "(none)";
            if (left != right) return "row " + std::to_string(i + 1) + " item " + std::to_string(k + 1) + ": " + left +
                                      " != " + right;
        }
    }
    return std::string();
}

}  // namespace test
}  // namespace qv
