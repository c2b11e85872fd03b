// The hand-out of one states reply row by row: each row's turn decides whether it is handed
// out or skipped (the row rule of CStatesRepeat), a row not read yet is read when it is handed
// out, and what each row's hand-out was is recorded in the reply, which its group then keeps.
// In Debug builds a row that would be skipped is handed out anyway, and an assertion checks
// that it carried out no effect. Thread: service thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/CReplyRows.h"
#include "device/CStatesRepeat.h"

namespace qv {

class CRowHandout;
class CSiteReader;

class CRowSkips : public IRowGate {
public:
    // reply: split, its rows recorded here; kept and same: the plan it was read by (kept null:
    // every row is handed out, and every row of reply was read).
    CRowSkips(CRowHandout& handout, const CSiteReader& site, std::shared_ptr<CStatesRepeat::SReply> reply,
              std::shared_ptr<const CStatesRepeat::SReply> kept, std::vector<bool> same);

    bool Admit(size_t index, DataRow& row) override;
    void HandedOut(size_t index, const SRowProgress& progress) override;

private:
    CRowHandout& m_handout;
    const CSiteReader& m_site;
    std::shared_ptr<CStatesRepeat::SReply> m_reply;
    std::shared_ptr<const CStatesRepeat::SReply> m_kept;
    std::vector<bool> m_same;
    std::vector<uint32_t> m_deps;
    uint64_t m_effects = 0;  // the hand-out's effects before the row
    bool m_proving = false;  // the row would have been skipped
};

}  // namespace qv
