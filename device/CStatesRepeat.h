// The last states reply of one polling group, kept to know what of the next one repeats it. A
// service that answers every listed component on every poll sends the same bytes again and
// again but for the status id of the first row, and a busy site changes only a few rows of it.
// - The whole reply: one that repeats the kept one byte for byte but for its status id, kept
//   from a hand-out that changed nothing, while nothing changed on the device since (its
//   change mark), is neither read nor handed out.
// - Its rows: a reply of the same rows (the same components, in the same order, each row in
//   the service's usual spelling) reads only the rows whose bytes differ from the kept row of
//   the same place. A row of the same bytes is skipped at its turn when its last hand-out was
//   quiet, the site's generation is the one it was handed out at, and none of what it read
//   then (its recipients, a door recipient's members: CRowChanges) has changed since.
// The comparisons are of the bytes, not of a hash; any doubt reads the whole reply.
// Thread: service thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/ServiceReplies.h"

namespace qv {

class CRowChanges;

class CStatesRepeat {
public:
    // One row of a reply: its bytes, and what its last hand-out was.
    struct SRow {
        uint32_t at = 0;          // in the reply's body
        uint32_t length = 0;
        uint32_t depsAt = 0;      // its dependencies in the reply's deps
        uint32_t depsCount = 0;
        uint64_t changes = 0;     // the sum of their change counters after its hand-out
        bool recorded = false;    // handed out (or skipped) in this reply
        bool quiet = false;       // its hand-out carried out no effect
    };
    // A reply as it may be kept: its text, where its status id is, and its rows (the status
    // row first) when each is in the service's usual spelling.
    struct SReply {
        std::string body;
        size_t idAt = 0;
        size_t idLength = 0;
        bool usable = false;      // the first row is the status row alone, in the usual spelling
        bool split = false;       // rows holds every row of body, the frame reads as a row array
        std::vector<SRow> rows;
        std::vector<uint32_t> deps;
        uint64_t generation = 0;  // the site's, while its rows were handed out

        std::string_view Prolog() const { return std::string_view(body).substr(0, split ? rows.front().at : 0); }
        std::string_view Epilogue() const;
        std::string_view RowText(size_t index) const {
            return std::string_view(body).substr(rows[index].at, rows[index].length);
        }
        // What the rows of a reply may depend on, at most (a door row depends on about ten
        // components): kDepsPerRow a row and kDepsPerReply more.
        static constexpr size_t kDepsPerRow = 16;
        static constexpr size_t kDepsPerReply = 4096;
        // Records the hand-out of row index: quiet, and for a quiet row its dependencies and
        // their sum now; a row past the bound of dependencies is left unrecorded.
        void Record(size_t index, bool quiet, const std::vector<uint32_t>& deps, const CRowChanges& changes);
        // Row index keeps the record of row index of kept (the same bytes, skipped).
        void Carry(size_t index, const SReply& kept);
    };
    // What of a reply is like the kept one: per row, whether its bytes are those of a kept row
    // that was quiet (a candidate for a skip).
    struct SPlan {
        std::shared_ptr<SReply> reply;  // split
        std::shared_ptr<const SReply> kept;
        std::vector<bool> same;
    };

    // What of body can be kept: rows are its reading, which must agree with the spelling
    // found (the status row first, with the status id found and no other key; for the rows,
    // one row of the usual spelling for each row read, of its UNIQUEID).
    static std::shared_ptr<SReply> Offer(std::string body, const DataRows& rows);

    // The hand-out of reply has ended (its rows recorded); quiet: it changed nothing; mark:
    // the device's change mark then; generation: the site's then, which must be the reply's.
    void HandedOut(std::shared_ptr<SReply> reply, bool quiet, uint64_t mark, uint64_t generation);
    // True when body is the kept reply but for its status id (then in statusId), the kept
    // reply changed nothing and the device's change mark is the one it was kept at.
    bool Repeats(const std::string& body, uint64_t mark, std::string& statusId) const;
    // The rows of body that are like the kept reply's; false when body is not of the same
    // rows as the kept reply, in the usual spelling, when no row is like its kept row, or
    // when the kept reply was handed out in another generation of the site than generation
    // (no row of it may be skipped then). The plan's reply is body's: its body is left to the
    // caller to fill (with body).
    bool Plan(const std::string& body, uint64_t generation, SPlan& plan) const;
    // The row rule at row index's turn: true when it may be skipped (the same bytes as a kept
    // row that was quiet, at the site's generation, with none of its dependencies changed).
    static bool Skips(const SReply& kept, size_t index, uint64_t generation, const CRowChanges& changes);
    // The rows of plan that are handed out (not the same), read from a text made of them, at
    // their places in rows (the others left empty); false when they do not read as expected.
    static bool ReadPlanned(const SPlan& plan, DataRows& rows);
    // One row of reply read alone, as it reads in its place.
    static bool ReadRow(const SReply& reply, size_t index, DataRow& row);
    void Forget() { m_kept.reset(); }

private:
    // Where the status id of the service's usual first row is in body: false when body does
    // not begin its rows with it.
    static bool FindStatusId(const std::string& body, size_t& at, size_t& length);
    // The end of the row of the usual spelling at at in body (its UNIQUEID first); 0 when it is
    // not one. id: its UNIQUEID's value.
    static size_t UsualRowEnd(std::string_view body, size_t at, std::string_view& id);
    static std::string_view RowId(std::string_view row);
    // The rows after the status row of reply, split; false when one is not of the usual spelling.
    static bool Split(SReply& reply);

    std::shared_ptr<const SReply> m_kept;
    uint64_t m_mark = 0;
    bool m_quiet = false;
};

}  // namespace qv
