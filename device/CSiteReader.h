// The site of one device: its component list, in creation order, and the reading of it from
// the server: the input, relay and door lists (read ahead together with the settings records
// of the components they name, applied in order), a list that failed asked for again beside
// the polls, the re-reads event rows ask for (merged), and components made from the host's
// configuration. Every change of the list, the claims, the types or the names moves the
// site's generation: the hand-out's index and the repeated-reply rule follow it.
// Thread: service thread only; the reads resume from the transport pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "components/CModule.h"
#include "device/CRereads.h"
#include "service/Task.h"

namespace tinyxml2 { class XMLElement; }

namespace qv {

class IDeviceContext;
class CConnection;
class CReadAhead;
struct SHttpReply;
struct SListsRead;

class CSiteReader {
public:
    // What a re-read reads (bits); a full re-read also rebuilds the state groups.
    enum RereadKind : unsigned { kRereadInputs = 1, kRereadRelays = 2, kRereadDoors = 4, kRereadFull = 8 };
    // The three lists, as bits of the lists whose last read failed (SListsRead).
    enum ListKind : unsigned { kInputList = 1, kRelayList = 2, kDoorList = 4 };
    // Reads of a discovery in flight at once (the lists, the components' settings records):
    // a 20-door site connects in 11 round trips instead of 85, and a server sees no flood.
    static constexpr size_t kReadWindow = 10;

    explicit CSiteReader(IDeviceContext& device);

    const ComponentList& Components() const { return m_components; }
    // The component with that host number, or null.
    std::shared_ptr<CModule> Find(int hostId) const;
    uint64_t Generation() const { return m_generation; }
    // A change made outside the reading (a name the host gave).
    void Touch() { ++m_generation; }
    // Every component's state becomes 0 (the device stopped).
    void ResetStates();
    void SetReadWindow(size_t window) { m_readWindow = window == 0 ? 1 : window; }

    // The connect's reading: the three lists with their records; true when any list had an
    // entry. The failure of the last list that failed is in the connection's lists.
    Task<bool> ReadAll(CConnection& link);
    // Reads the component's settings records in order (from reads when read ahead).
    Task<void> LoadFeatures(CConnection& link, std::shared_ptr<CModule> component, CReadAhead* reads);
    // Asks for the first list whose last read failed again, beside the polls; its reply is
    // read in the events lane, in order.
    void RetryFailedList(CConnection& link);

    CRereads& Rereads() { return m_rereads; }
    // The re-read kinds a row asks for (0: none).
    static unsigned RereadKindsOf(const DataRow& row);
    // The re-read kinds of the lists whose last read failed.
    static unsigned RereadBitsOf(const SListsRead& lists);
    // The last re-read read this component's records: rows it covers do not read them again.
    bool ReadByLastReread(const CModule* component) const { return m_rereadFeatures.count(component) != 0; }

    // A component made from a configuration element with this host number; a door made
    // while link is logged in reads its records at once. False when the element makes none.
    bool CreateFromConfig(const tinyxml2::XMLElement* element, int id, CConnection* link);

private:
    // What one list request brought back.
    enum ListOutcome { kListFailed, kListEmpty, kListFound };
    struct SListTable;
    struct SListEntry;
    struct SSiteList;
    static const SListTable* Lists();
    static const SListTable& ListOf(unsigned kind);

    Task<void> Reread(unsigned kinds);
    // The lists of the kinds (RereadKind bits), with the records they need read ahead.
    Task<bool> ReadLists(CConnection& link, unsigned kinds);
    // A list reply read into its entries (its text and tree are not kept).
    static SSiteList ReadSiteList(const SListTable& list, const SHttpReply& reply);
    // Asks for the settings records of the components a list's reply names.
    void PlanRecords(const SListTable& list, const std::string& key, const SSiteList& reply, CReadAhead& reads);
    // The component of the list's kinds with that DeviceId (for doors: the door).
    std::shared_ptr<CModule> FindListed(const SListTable& list, const std::string& id) const;
    // One list whose reply is in, its entries reconciled with the component list; their
    // records come from reads (read ahead), or are asked for one at a time when null.
    Task<bool> ReadList(CConnection& link, const SListTable& list, SSiteList reply, CReadAhead* reads);
    // Sets the device's error for a list that failed; what the list brought.
    ListOutcome Judge(const SSiteList& reply);
    Task<void> ReconcileEntry(CConnection& link, const SListTable& list, std::string id, std::string description,
                              CReadAhead* reads);
    Task<void> DiscoverDoor(CConnection& link, std::string id, std::string description, CReadAhead* reads);
    void DiscoverPart(const std::string& id, const std::string& description, unsigned type);
    Task<void> Refresh(CConnection& link, std::shared_ptr<CModule> component, std::string name, CReadAhead* reads);
    Task<void> RetryList(CConnection& link, unsigned kind, SSiteList reply);
    std::shared_ptr<CModule> MakeComponent(unsigned type, int number, const std::string& name,
                                           const std::string& deviceId) const;
    void Append(const std::shared_ptr<CModule>& component);
    void MarkStale(int type);
    void SweepStale(int type);
    // Keeps which lists failed: the first failure of a list is logged, and the list is asked
    // for again on the following polls until it is read.
    void NoteList(SListsRead& lists, unsigned kind, ListOutcome outcome);
    // True when the reply says the service does not know the session it was sent with.
    static bool IsSessionFault(const std::string& body);

    IDeviceContext& m_device;
    ComponentList m_components;
    int m_highestNumber = 0;
    uint64_t m_generation = 0;
    size_t m_readWindow = kReadWindow;
    CRereads m_rereads;
    // Components whose features the last re-read read (while one runs, it collects them).
    std::set<const CModule*> m_rereadFeatures;
};

}  // namespace qv
