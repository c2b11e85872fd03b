// How large a reply may grow, per kind of request (SHttpRequest::maxReplyBytes), and the
// budget that every reply in flight in the process shares (CReplyBudget).
// Measured on the simulator: a list of 50,000 components with 64-character names is 7.7 MB;
// a states reply of 320 doors with every state key 222 KB; an events reply of 500 rows of
// 15 keys each 1.05 MB. Each limit leaves a margin of about four times the largest reply a
// site sends. Thread: any (constants only).
#pragma once

#include <cstddef>

namespace qv {

const size_t kKiB = 1024;
const size_t kMiB = 1024 * kKiB;

// Identity ("ismac"): one data row.
const size_t kIdentityReplyBytes = 64 * kKiB;
// Login and logout: a session key and an operator id, or a fault.
const size_t kLoginReplyBytes = 64 * kKiB;
// Events: at most 500 rows a reply.
const size_t kEventsReplyBytes = 4 * kMiB;
// States of one group of at most 320 components.
const size_t kStatesReplyBytes = 2 * kMiB;
// The lists of inputs, relays and doors: a site of 50,000 components must connect.
const size_t kListReplyBytes = 32 * kMiB;
// The settings record of one component (Doors/ID, DoorsFeatures/ID, ...).
const size_t kRecordReplyBytes = 256 * kKiB;
// Actions and renames: a command answer.
const size_t kActionReplyBytes = 64 * kKiB;
// An operator's lists are the same lists as the device's, under the operator's session.
const size_t kOperatorListReplyBytes = kListReplyBytes;
// An operator's information record (OperatorInfos/ID).
const size_t kOperatorInfoReplyBytes = 256 * kKiB;
// A request that names no limit of its own (maxReplyBytes 0): the largest kind.
const size_t kDefaultReplyBytes = kListReplyBytes;

// The process-wide budget of the replies in flight of every client together, counted on
// the memory their buffers hold. 50 sites polling at once hold a few MB; a site of 50,000
// components holds 8 to 12 MB while its lists arrive, so about eight such sites connect at
// once; and a few hundred MB of replies is what a 32-bit host cannot spare.
const size_t kReplyBudgetBytes = 96 * kMiB;
// The last part of the budget is kept for replies whose buffer stays small: a healthy poll
// still gets its reply while large replies hold the rest.
const size_t kReplyBudgetReservedBytes = 16 * kMiB;
// A reply buffer of at most this many bytes may use the reserved part.
const size_t kSmallReplyBytes = 256 * kKiB;

}  // namespace qv
