// One door: open, closed, held open, forced and the arming of its partition; the hub of
// its lock, reader and contact inputs, whose states it merges and whose alarms it reports.
// Its members are the door group its device links to it (LinkComponents).
// Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CDoor : public CModule {
public:
    CDoor(int deviceNumber, int id, const std::string& name, const std::string& deviceId);
    ~CDoor() override;

    // Its attributes, the template and an "Input" child with the ID of each member.
    void WriteConfig(CXmlWriter& out) const override;
    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                   Effects& effects) const override;
    Effects HandleEvent(const CRowInput& input) override;
    // The doors record (contacts claimed in the list, partition), then the door's features
    // (unlock time, passed on to the door's lock and reader in the list).
    std::vector<SServiceRequest> FeatureRequests() const override;
    bool ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // Its own rows, rows naming it as the third id and the rows of its partition.
    unsigned RowKeys() const override { return kKeyOwnId | kKeyThirdId | kKeyPartition; }
    const std::string& PartitionKey() const override;
    const MetaList& EventMeta() const override { return DoorEventMeta(); }
    const std::string& DoorGroupKey() const override { return m_deviceId; }
    void SetDoorGroup(std::shared_ptr<const SDoorGroup> group) override { m_group = std::move(group); }

    // The service's id of the door's partition: "0" for none, empty until the doors record
    // has been read.
    const std::string& PartitionId() const { return m_partitionId; }
    // The members as last linked, in list order.
    std::vector<std::shared_ptr<CModule>> Members() const;

private:
    bool HasPartition() const { return !m_partitionId.empty() && m_partitionId != "0"; }
    void ApplyDoorsRecord(const tinyxml2::XMLElement* root, const ComponentList& list);
    void ClaimInput(const tinyxml2::XMLElement* root, const char* element, bool rex, const ComponentList& list);
    void ApplyDoorFeatures(const tinyxml2::XMLElement* root, const ComponentList& list);
    uint64_t DoorBits(const CRowInput& input, uint64_t value, const std::string*& eventType, bool& renamed);

    std::string m_partitionId;
    std::shared_ptr<const SDoorGroup> m_group;
};

}  // namespace qv
