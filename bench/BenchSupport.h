// Shared pieces of the micro-benchmarks: the null host of the test support, the doors
// records of a site, a site of doors with their locks, readers and contact inputs, and event
// rows and replies of a given size.
// Thread: the benchmark's own thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "components/CModule.h"
#include "components/CRowDispatcher.h"
#include "service/ServiceReplies.h"
#include "support/NullHost.h"

namespace qv {
namespace bench {

using test::NullHost;
using test::ScopedNullHost;

// The service's answer to a request of the site: Doors/<id> with the contact and REX input
// of that door, DoorsFeatures with an unlock time, everything else an ok command result.
std::string SiteReply(const std::string& path);

// Ids of door k (0-based) and of its two inputs, as numeric texts.
std::string DoorId(size_t k);
std::string ContactId(size_t k);
std::string RexId(size_t k);

// A device's list of about count components in groups of five (contact input, REX input,
// door, lock, reader), inputs first as discovery lists them; doors have read their records,
// and the components are linked.
struct SSite {
    ComponentList components;
    size_t doors = 0;
};
void BuildSite(SSite& site, size_t count);

enum RowKind { kOrdinaryRows, kDoorRows, kContactRows };
DataRows MakeRows(RowKind kind, size_t rows, size_t doors);

// An events reply of the given number of rows, as the service sends it.
std::string EventsReply(size_t rows, size_t doors);

// A states reply of the given number of rows as the service sends it: the status-id row,
// then the rows of door k, its contact input and its REX input, for k = 0, 1, ... in turn
// (modulo doors). changed: the doors open and the inputs are in alarm (otherwise closed,
// locked and normal, the states BuildSite's components settle on).
std::string StatesReply(size_t rows, size_t doors, bool changed);

// What the device hands a component with each row: the clock and the trace switch.
SReportContext RowContext();
// Sends the status documents among the effects, as the device does (the rows of these
// benchmarks ask for no records).
void CarryOut(const Effects& effects);
// The device's hand-out of one reply: the recipients of each row, in list order, through the
// dispatcher the device keeps across replies.
void HandOutRows(CRowDispatcher& dispatcher, const DataRows& rows);

}  // namespace bench
}  // namespace qv
