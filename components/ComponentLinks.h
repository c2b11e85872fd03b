// The links between the components of one device: every door to its members, every reader
// and input to the group of its door. Components never search the device's list for each
// other; the device links them again after anything that changed the list, a door's claims
// or an input's type (CRowDispatcher::Rebuild does it as part of its index).
// Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

// Gives every component of the list the door group its DoorGroupKey names (none when no
// component of the list belongs to that door): the members in list order, and the contacts.
void LinkComponents(const ComponentList& list);

}  // namespace qv
