// One door: open, closed, held open, forced and the arming of its partition; the hub of
// its lock, reader and contact inputs, whose states it merges and whose alarms it reports.
// Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CDoor : public CModule {
public:
    CDoor(int deviceNumber, int id, const std::string& name, const std::string& deviceId,
          ComponentList* components);
    ~CDoor() override;

    void WriteConfig(tinyxml2::XMLElement* parent) override;
    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request) const override;
    Effects HandleEvent(const DataRow& row) override;
    // The doors record (contacts, partition), then the door's features (unlock time).
    std::vector<SServiceRequest> FeatureRequests() const override;
    bool ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // Its own rows, rows naming it as the third id and the rows of its partition.
    unsigned RowKeys() const override { return kKeyOwnId | kKeyThirdId | kKeyPartition; }
    const std::string& PartitionKey() const override;

    // The service's id of the door's partition: "0" for none, empty until the doors record
    // has been read.
    const std::string& PartitionId() const { return m_partitionId; }

private:
    bool HasPartition() const { return !m_partitionId.empty() && m_partitionId != "0"; }
    // The components whose OwnerDoorId is this door's DeviceId, in list order.
    std::vector<std::shared_ptr<CModule>> Members() const;
    void ApplyDoorsRecord(const tinyxml2::XMLElement* root);
    void ClaimInput(const tinyxml2::XMLElement* root, const char* element, bool rex);
    void ApplyDoorFeatures(const tinyxml2::XMLElement* root);
    uint64_t DoorBits(const DataRow& row, uint64_t value, const std::string*& eventType, Effects& effects);

    ComponentList* m_components;  // the device's list; not owned
    std::string m_partitionId;
};

}  // namespace qv
