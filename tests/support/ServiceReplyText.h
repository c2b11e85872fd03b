// The texts the access-control service answers with, built for scripted transports and
// simulated servers: data rows and their arrays, component lists, door records, faults and
// login answers.
// Thread: any (plain functions of their arguments).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace test {

typedef std::vector<std::pair<std::string, std::string>> Items;

// One key and value of a data row.
inline std::string Item(const std::string& key, const std::string& value) {
    return "<item><key><string>" + key + "</string></key><value><VorederAvedDataValue><Value>" + value +
           "</Value></VorederAvedDataValue></value></item>";
}

// A data row around items already written.
inline std::string Row(const std::string& items) { return "<VorederAvedDataRow>" + items + "</VorederAvedDataRow>"; }

inline std::string RowXml(const Items& items) {
    std::string out;
    for (const auto& item : items) out += Item(item.first, item.second);
    return Row(out);
}

// An array around rows already written: bare, or as the service sends it (declaration and
// namespace).
inline std::string RowArray(const std::string& rows) {
    return "<ArrayOfVorederAvedDataRow>" + rows + "</ArrayOfVorederAvedDataRow>";
}
inline std::string ServiceRowArray(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfVorederAvedDataRow "
           "xmlns=\"http://schemas.datacontract.org/2004/07/x\">" +
           rows + "</ArrayOfVorederAvedDataRow>";
}

inline std::string Rows(const std::vector<Items>& rows) {
    std::string out;
    for (const Items& row : rows) out += RowXml(row);
    return RowArray(out);
}

inline std::string Fault(const std::string& message) {
    return "<StandardFault><Message>" + message + "</Message></StandardFault>";
}

// kind: "Input", "Relay" or "Door"; entries: (DeviceId, Description).
inline std::string List(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "<ArrayOfLightComponentOf" + kind + ">";
    for (const auto& e : entries)
        out += "<LightComponentOf" + kind + "><ID>" + e.first + "</ID><Description>" + e.second +
               "</Description></LightComponentOf" + kind + ">";
    return out + "</ArrayOfLightComponentOf" + kind + ">";
}

// A door's record: its id (left out when empty), contact input, REX input and partition.
inline std::string DoorRecord(const std::string& id, const std::string& contact, const std::string& rex,
                              const std::string& partition) {
    return "<Door>" + (id.empty() ? std::string() : "<ID>" + id + "</ID>") + "<FKDataDoorContact>" + contact +
           "</FKDataDoorContact><FKREXContact>" + rex + "</FKREXContact><FkPanelPartition>" + partition +
           "</FkPanelPartition></Door>";
}

inline std::string LoginOk(const std::string& key, const std::string& operatorId = "") {
    std::string out = "<LoginResult><SessionKey>" + key + "</SessionKey>";
    if (!operatorId.empty()) out += "<OperatorID>" + operatorId + "</OperatorID>";
    return out + "</LoginResult>";
}

}  // namespace test
}  // namespace qv
