// Reply documents of the simulated service. Runs on the simulator's io_context thread.
#include "CReply.h"

namespace qv {
namespace sim {

// Builds the service's replies by joining strings, without an XML library. The documents pass
// their variable values through Element, which escapes them, so a message or a row value cannot
// break the markup; element names go in unescaped. Each document starts with kDeclaration, and Xml
// puts a body and a status into the reply record.
constexpr char CReply::kDeclaration[];

SHttpReply CReply::Xml(const std::string& body, int status) {
    SHttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

// Xml leaves the default XML content type in place, so it is replaced here for the plain text.
SHttpReply CReply::NotFound() {
    SHttpReply r = Xml("Endpoint not found.", 404);
    r.contentType = "text/plain";
    return r;
}

// Works on the input one character at a time, so the "&" that an escape brings in is not escaped
// again.
std::string CReply::XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string CReply::Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + XmlEscape(text) + "</" + name + ">";
}

std::string CReply::Fault(const std::string& message) {
    return std::string(kDeclaration) + "<StandardFault>" + Element("Code", "1") + Element("Message", message) +
           "</StandardFault>";
}

std::string CReply::CommandOk() {
    return std::string(kDeclaration) + "<ServiceCommandResult>ok</ServiceCommandResult>";
}

// Keeps the order of the rows and of their keys; an empty list gives the root element with nothing
// in it.
std::string CReply::Rows(const std::vector<SRowKeys>& rows) {
    std::string out = std::string(kDeclaration) + "<ArrayOfVorederAvedDataRow>";
    for (const auto& row : rows) {
        out += "<VorederAvedDataRow>";
        for (const auto& [k, v] : row)
            out += "<item><key>" + Element("string", k) + "</key><value><VorederAvedDataValue>" +
                   Element("Value", v) + "</VorederAvedDataValue></value></item>";
        out += "</VorederAvedDataRow>";
    }
    return out + "</ArrayOfVorederAvedDataRow>";
}

}  // namespace sim
}  // namespace qv
