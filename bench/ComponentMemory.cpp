// The plug-in's own memory per component: builds a device's component list of N components
// as discovery does (contact and REX inputs first, then every door after its lock and reader,
// each door reading its doors record and features, which claims its inputs), links them, then
// builds the row dispatcher over them, and reads the allocator's statistics (mallinfo2: bytes
// in use, including the allocator's own chunk overhead) before and after each step.
//   zudodivo-bench-memory [N ...]      (default: 1000 50000)
// Thread: the program's own.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "components/CRowDispatcher.h"
#include "components/ComponentLinks.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace {

size_t InUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The service's id of component k of a kind: the kind's digit, then k ("100017").
std::string Id(char kind, size_t k) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%c%05zu", kind, k);
    return buffer;
}

// Reads a component's settings records as its device does, from the answers of a site where
// door 1k claims contact input 2k and REX input 3k.
void ReadRecords(CModule& component, size_t k, const ComponentList& list) {
    std::vector<SServiceRequest> records = component.FeatureRequests();
    for (size_t i = 0; i < records.size(); ++i) {
        std::string body;
        if (records[i].command.compare(0, 6, "Doors/") == 0)
            body = test::DoorRecord("", Id('2', k), Id('3', k), "0");
        else if (records[i].command.compare(0, 14, "DoorsFeatures/") == 0)
            body = "<DoorFeatures><UTValue>7</UTValue></DoorFeatures>";
        else if (records[i].command.compare(0, 15, "RelaysFeatures/") == 0)
            body = "<RelayFeatures><ATValue>9</ATValue></RelayFeatures>";
        else
            body = "<InputFeatures><STValue>11</STValue></InputFeatures>";
        tinyxml2::XMLDocument record;
        if (record.Parse(body.c_str()) != tinyxml2::XML_SUCCESS) return;
        if (!component.ApplyFeatureRecord(i, record, list)) return;
    }
}

struct SFigures {
    size_t components = 0;
    size_t list = 0;        // the components with their list
    size_t links = 0;       // their door groups
    size_t dispatcher = 0;  // the row dispatcher over them (its snapshot and index)
};

// count components in groups of five (contact, REX input, lock, reader, door; ids 2k, 3k and
// 1k) with names as discovery gives them ("Entrance 00017 Reader"); every tenth group has a
// relay in place of its REX input.
SFigures Measure(size_t count) {
    SFigures out;
    const size_t doors = count / 5 ? count / 5 : 1;
    const size_t start = InUse();
    {
        ComponentList list;
        list.reserve(doors * 5);
        int id = 1;
        for (size_t k = 0; k < doors; ++k) {
            const std::string name = "Entrance" + Id(' ', k);
            list.push_back(std::make_shared<CInput>(1, id++, name + " contact", Id('2', k)));
            if (k % 10 == 9)
                list.push_back(std::make_shared<CRelay>(1, id++, name + " barrier", Id('3', k)));
            else
                list.push_back(std::make_shared<CInput>(1, id++, name + " exit button", Id('3', k)));
            ReadRecords(*list[list.size() - 2], k, list);
            ReadRecords(*list.back(), k, list);
        }
        for (size_t k = 0; k < doors; ++k) {
            const std::string name = "Entrance" + Id(' ', k);
            const std::string id1 = Id('1', k);
            list.push_back(std::make_shared<CLock>(1, id++, name + " Lock", id1));
            list.push_back(std::make_shared<CReader>(1, id++, name + " Reader", id1));
            list.push_back(std::make_shared<CDoor>(1, id++, name, id1));
            ReadRecords(*list.back(), k, list);
        }
        out.components = list.size();
        out.list = InUse() - start;
        size_t before = InUse();
        LinkComponents(list);
        out.links = InUse() - before;
        before = InUse();
        {
            CRowDispatcher dispatcher(list);  // links again: the same groups' size
            out.dispatcher = InUse() - before;
        }
    }
    return out;
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::strtoul(argv[i], nullptr, 10));
    if (counts.empty()) counts = {1000, 50000};
    std::printf("bytes per component (allocator's bytes in use)\n");
    std::printf("%12s %12s %12s %12s %12s\n", "components", "list", "links", "dispatcher", "total");
    for (size_t count : counts) {
        qv::SFigures f = qv::Measure(count);
        double n = static_cast<double>(f.components);
        std::printf("%12zu %12.0f %12.0f %12.0f %12.0f\n", f.components, f.list / n, f.links / n,
                    f.dispatcher / n, (f.list + f.links + f.dispatcher) / n);
    }
    return 0;
}
