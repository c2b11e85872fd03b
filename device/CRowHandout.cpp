// The hand-out of a device's rows. Thread: service thread only.
#include "device/CRowHandout.h"

#include "components/CRowInput.h"
#include "components/EventCodes.h"
#include "device/CConnection.h"
#include "device/CSiteReader.h"
#include "device/IDeviceContext.h"
#include "host/HostLink.h"

namespace qv {

CRowHandout::CRowHandout(IDeviceContext& device, CSiteReader& site) : m_device(device), m_site(site) {}

std::unique_ptr<CReplyRows> CRowHandout::MakeRows(DataRows rows, bool events) {
    std::vector<unsigned> rereads;
    if (events) {
        rereads.reserve(rows.size());
        for (const DataRow& row : rows) rereads.push_back(CSiteReader::RereadKindsOf(row));
    }
    return std::make_unique<CReplyRows>(*this, m_site.Rereads(), std::move(rows), std::move(rereads), events);
}

void CRowHandout::HandOutAtOnce(DataRows rows) {
    CReplyRows(*this, m_site.Rereads(), std::move(rows), std::vector<unsigned>(), true).Flush();
}

void CRowHandout::FoldRenames() {
    if (!m_renamed) return;
    m_renamed = false;
    m_device.NotifyLater();
}

void CRowHandout::Begin(const DataRow& row, SRowProgress& progress, bool covered, bool plain) {
    if (!plain && RowValue(row, "ENUM") == kCodeOperatorChanged) {
        ++m_effects;  // the row asked for something: it is no quiet row
        m_device.QueueOperatorCheck(RowValue(row, "P2ID"));
    }
    // The index follows the list: rebuilt only when the list, the claims or the types
    // changed, and never in the middle of a row (a row waiting mid-way keeps its snapshot).
    if (m_indexed != m_site.Generation()) {
        m_dispatcher.Rebuild(m_site.Components());
        m_changes.Reset(*m_dispatcher.Current());
        m_indexed = m_site.Generation();
    }
    progress.active = true;
    // A re-read that ran for the row read its list: the names there are newer than the
    // row's (unless that list failed).
    CConnection* link = m_device.Link();
    const unsigned failed = link ? CSiteReader::RereadBitsOf(link->Lists()) : 0;
    progress.namesRead = covered && (CSiteReader::RereadKindsOf(row) & failed) == 0;
    CurrentTime(progress.context.now.seconds, progress.context.now.milliseconds);
    progress.context.trace = TraceOn();
    progress.components = m_dispatcher.Current();
    m_dispatcher.Recipients(row, progress.recipients);
    progress.at = 0;
    progress.effect = 0;
    progress.effects.clear();
}

bool CRowHandout::HandRow(const DataRow& row, SRowProgress& progress, bool covered, bool plain,
                          Task<void>& wait) {
    if (!progress.active) {
        Begin(row, progress, covered, plain);
    } else if (m_indexed != m_site.Generation() && progress.components == m_dispatcher.Current()) {
        // Back from a door's records read for this row: the later recipients see its claims.
        m_dispatcher.ClaimsChanged();
    }
    for (; progress.at < progress.recipients.size(); ++progress.at) {
        const std::shared_ptr<CModule>& component = (*progress.components)[progress.recipients[progress.at]];
        if (progress.effect == 0 && progress.effects.empty())
            progress.effects =
                component->HandleEvent(CRowInput(row, progress.context, &GetEventTime, progress.namesRead));
        if (!CarryOut(component, progress, covered, plain, wait)) return false;
        progress.effects.clear();
        progress.effect = 0;
    }
    progress.active = false;  // its buffers are kept for the next row
    progress.indexed = progress.components == m_dispatcher.Current() && m_indexed == m_site.Generation();
    progress.components.reset();
    return true;
}

bool CRowHandout::CarryOut(const std::shared_ptr<CModule>& component, SRowProgress& progress, bool covered,
                           bool plain, Task<void>& wait) {
    for (; progress.effect < progress.effects.size(); ++progress.effect) {
        const SEffect& effect = progress.effects[progress.effect];
        ++m_effects;
        if (progress.components == m_dispatcher.Current()) m_changes.Changed(progress.recipients[progress.at]);
        if (effect.kind != SEffect::kReloadFeatures) {
            CarryOutAtOnce(effect);
            continue;
        }
        // Read once: not again when the re-read that ran for the row has read them.
        if (plain || (covered && m_site.ReadByLastReread(component.get()))) continue;
        CConnection* link = m_device.Link();
        if (!link || !IsLoggedIn(link->Phase())) continue;
        wait = m_site.LoadFeatures(*link, component, nullptr);
        ++progress.effect;
        return false;
    }
    return true;
}

bool CRowHandout::RowDependencies(const SRowProgress& progress, std::vector<uint32_t>& out) const {
    if (!progress.indexed) return false;
    m_changes.Dependencies(progress.recipients, out);
    return true;
}

void CRowHandout::CarryOutAtOnce(const SEffect& effect) {
    if (effect.kind == SEffect::kReport)
        SendDocumentText(effect.document, kCategoryStatus);
    else if (effect.kind == SEffect::kLog)
        LogText(effect.level, effect.text);
    else if (effect.kind == SEffect::kRenamed)
        m_renamed = true;
}

void CRowHandout::RowsDone(bool events) {
    if (!events || !m_renamed) return;
    m_renamed = false;
    m_device.NotifyLater();
    WakePlugin();
}

}  // namespace qv
