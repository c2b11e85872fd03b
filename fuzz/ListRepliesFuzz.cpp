// Differential fuzz target: every input, and every section of it cut at "\n#~\n" (the replies of
// the device conversations' corpus), read as a list reply by ReadListReply (the text scanner,
// or the document reader for anything unusual), by the document reader alone (tinyxml2 and
// ParseDataRows into rows), and by the reader the plug-in first had (tinyxml2 into maps of
// strings). Any difference in the verdict, the fault code, the rows, their keys, values,
// order or positions aborts. Thread: the fuzzer's.
#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "service/ServiceReplies.h"
#include "support/ReferenceListReply.h"

namespace {

using qv::test::SReferenceReply;

void Fail(const std::string& what, const std::string& difference, const std::string& body) {
    std::fprintf(stderr, "list replies differ (%s): %s\nbody (%zu bytes): %.2000s\n", what.c_str(), difference.c_str(),
                 body.size(), body.c_str());
    std::abort();
}

// The document reader alone, as ReadListReply falls back to it.
SReferenceReply DocumentReader(const std::string& body) {
    qv::DataRows rows;
    qv::SListReply reply;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(body.c_str(), body.size()) == tinyxml2::XML_SUCCESS) {
        if (qv::ParseDataRows(document, rows) == 0) {
            reply.kind = qv::EListReply::Rows;
        } else {
            reply.kind = qv::EListReply::Fault;
            reply.faultCode = qv::ParseCommandResult(document);
        }
    }
    return qv::test::AsReference(reply, rows);
}

void Check(const std::string& body) {
    const SReferenceReply expected = qv::test::ReadReferenceListReply(body);

    // Rows already in the list stay, first.
    qv::DataRows rows{qv::DataRow{{"kept", "1"}}};
    const qv::SListReply reply = qv::ReadListReply(body, rows);
    if (rows.empty() || !(rows.front() == qv::DataRow{{"kept", "1"}})) Fail("ReadListReply", "earlier row lost", body);
    rows.erase(rows.begin());
    std::string difference = qv::test::ReplyDifference(expected, qv::test::AsReference(reply, rows));
    if (!difference.empty()) Fail("ReadListReply", difference, body);

    difference = qv::test::ReplyDifference(expected, DocumentReader(body));
    if (!difference.empty()) Fail("document reader", difference, body);

    // Lookups by key agree with the maps.
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& [key, value] : expected.rows[i]) {
            const std::string* found = qv::FindRowValue(rows[i], key);
            if (!found || *found != value || qv::RowValue(rows[i], key) != value)
                Fail("lookup", "row " + std::to_string(i + 1) + " key '" + key + "'", body);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body = qv::fuzz::AsText(data, size);
    Check(body);
    static const std::string kSeparator = "\n#~\n";
    size_t sections = 1;
    for (size_t at = body.find(kSeparator); at != std::string::npos; at = body.find(kSeparator, at + kSeparator.size()))
        ++sections;
    if (sections > 1)
        for (const std::string& section : qv::fuzz::SplitSections(data, size, sections)) Check(section);
    return 0;
}
