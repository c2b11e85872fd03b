// Row by row hand-out of a states reply. Thread: service thread only.
#include "device/CRowSkips.h"

#include <cassert>
#include <utility>

#include "device/CRowHandout.h"
#include "device/CSiteReader.h"

namespace qv {

CRowSkips::CRowSkips(CRowHandout& handout, const CSiteReader& site, std::shared_ptr<CStatesRepeat::SReply> reply,
                     std::shared_ptr<const CStatesRepeat::SReply> kept, std::vector<bool> same)
    : m_handout(handout), m_site(site), m_reply(std::move(reply)), m_kept(std::move(kept)), m_same(std::move(same)) {}

bool CRowSkips::Admit(size_t index, DataRow& row) {
    m_effects = m_handout.Effects();
    m_proving = false;
    if (!m_kept || index >= m_same.size() || !m_same[index]) return true;
    const uint64_t generation = m_site.Generation();
    const bool skip = m_handout.IndexedFor(generation) &&
                      CStatesRepeat::Skips(*m_kept, index, generation, m_handout.Changes());
    if (skip) m_reply->Carry(index, *m_kept);
#ifdef NDEBUG
    if (skip) return false;
#endif
    m_proving = skip;
    if (!CStatesRepeat::ReadRow(*m_reply, index, row)) {
        // Cannot be: the row has the bytes of a kept row, which read alone when it was kept.
        assert(false && "a kept row reads alone");
        m_reply->rows[index].recorded = false;  // the reply is not kept
    }
    return true;
}

void CRowSkips::HandedOut(size_t index, const SRowProgress& progress) {
    const bool quiet = m_handout.Effects() == m_effects;
    // A row that would have been skipped must have changed nothing.
    assert(!m_proving || quiet);
    (void)quiet;
    if (m_proving || index >= m_reply->rows.size()) return;  // a skip keeps its record
    m_deps.clear();
    if (!m_handout.RowDependencies(progress, m_deps)) {
        // Handed out over another snapshot of the list: the reply is not kept.
        m_reply->rows[index].recorded = false;
        return;
    }
    m_reply->Record(index, quiet, m_deps, m_handout.Changes());
}

}  // namespace qv
