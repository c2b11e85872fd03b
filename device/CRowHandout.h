// The hand-out of one device's event and state rows to its components: the row dispatcher
// finds the components a row may concern, each decides, and their effects are carried out
// in order (documents, log lines, renames to save, settings records to read again). Every
// effect is a change (the hand-out's share of the device's change mark), and the index
// follows the site: rebuilt before a row when the list, the claims or the types changed.
// Thread: service thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/CRowChanges.h"
#include "components/CRowDispatcher.h"
#include "device/CReplyRows.h"

namespace qv {

class IDeviceContext;
class CSiteReader;

class CRowHandout : public IRowHandler {
public:
    CRowHandout(IDeviceContext& device, CSiteReader& site);

    // The rows of one reply as an item of the events lane; an events reply's rows say which
    // re-reads they ask for.
    std::unique_ptr<CReplyRows> MakeRows(DataRows rows, bool events);
    // The rows of an events reply handed out at once, outside any lane (the last reply of a
    // stopped connection): they wait for no re-read and ask for none, as the next connect
    // reads every list.
    void HandOutAtOnce(DataRows rows);
    // Effects carried out so far.
    uint64_t Effects() const { return m_effects; }
    // Whether replies and rows that repeat what changed nothing are skipped (tests compare
    // a device that reads everything).
    bool SkipsRepeats() const { return m_skipsRepeats; }
    void SetSkipsRepeats(bool on) { m_skipsRepeats = on; }
    // The change counters of the components of the current index, and whether that index is
    // the one of the site's generation.
    const CRowChanges& Changes() const { return m_changes; }
    bool IndexedFor(uint64_t generation) const { return m_indexed == generation; }
    // What the hand-out of the row just done (progress) read: false when its recipients are
    // not of the current index.
    bool RowDependencies(const SRowProgress& progress, std::vector<uint32_t>& out) const;
    // The service renamed components since the last events reply: the plug-in is told now
    // (the device stops).
    void FoldRenames();
    // An effect that waits for nothing: a document, a log line, a rename to save (a row's, or
    // an action's refusal).
    void CarryOutAtOnce(const SEffect& effect);

    // IRowHandler
    bool HandRow(const DataRow& row, SRowProgress& progress, bool covered, bool plain, Task<void>& wait) override;
    void RowsDone(bool events) override;

private:
    void Begin(const DataRow& row, SRowProgress& progress, bool covered, bool plain);
    // Carries out one component's effects from the one at progress.effect on, in order;
    // false when a features read must come first (wait filled).
    bool CarryOut(const std::shared_ptr<CModule>& component, SRowProgress& progress, bool covered, bool plain,
                  Task<void>& wait);
    IDeviceContext& m_device;
    CSiteReader& m_site;
    CRowDispatcher m_dispatcher;
    CRowChanges m_changes;              // of the dispatcher's snapshot
    uint64_t m_indexed = ~uint64_t(0);  // the site's generation the index was built for
    uint64_t m_effects = 0;
    bool m_renamed = false;             // the service renamed a component (kRenamed)
    bool m_skipsRepeats = true;
};

}  // namespace qv
