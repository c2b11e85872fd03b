// The replies of the simulated service: the HTTP reply record the connection writes, and
// the XML documents the "TessaroService/..." requests answer with (StandardFault, command
// result, data rows). Pure functions, used on the simulator's io_context thread.
#pragma once

#include <string>
#include <vector>

#include "CSite.h"

namespace qv {
namespace sim {

struct SHttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/xml; charset=utf-8";
    bool stop = false;  // the control interface asked the simulator to stop
};

class CReply {
public:
    static constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

    // An XML reply with this body.
    static SHttpReply Xml(const std::string& body, int status = 200);
    // A StandardFault with this message, HTTP status 400.
    static SHttpReply FaultReply(const std::string& message) { return Xml(Fault(message), 400); }
    // The plain-text 404 of a path the service does not know.
    static SHttpReply NotFound();

    static std::string Fault(const std::string& message);
    static std::string CommandOk();
    static std::string Rows(const std::vector<SRowKeys>& rows);
    // <name>text</name> with the text escaped.
    static std::string Element(const std::string& name, const std::string& text);
    static std::string XmlEscape(const std::string& text);
};

}  // namespace sim
}  // namespace qv
