// Fuzz target: any reply body through the reply readers (command results and faults, data
// rows, event times, user fields, element texts). Thread: the fuzzer's.
#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "service/ServiceReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::fuzz::InstallNullHost();
    const std::string body = qv::fuzz::AsText(data, size);
    volatile int sink = qv::ParseCommandResult(body);

    tinyxml2::XMLDocument document;
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) return 0;
    qv::DataRows rows;
    sink = qv::ParseDataRows(document, rows);
    for (const qv::DataRow& row : rows) {
        qv::SEventTime time = qv::GetEventTime(row);
        qv::SUserFields user = qv::ParseUserFields(row);
        sink = time.seconds + time.milliseconds + static_cast<int>(user.user.size() + user.userid.size());
        sink = static_cast<int>(qv::RowValue(row, "ENUM").size());
    }
    for (const tinyxml2::XMLElement* e = document.FirstChildElement(); e; e = e->NextSiblingElement())
        if (const char* text = qv::ElementText(e)) sink = text[0];
    (void)sink;
    return 0;
}
