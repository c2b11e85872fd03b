// Turns the plug-in's messages into the lines a person looks for: per device its connection
// state, per component its name and state, each event as one line with its time, component
// and what happened, operators with their state, log lines with their level. Remembers the
// component names and states from the configuration and status documents it has seen, so
// that later events name their component and say what changed.
// Thread: one caller at a time (the printer serialises).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "CMessageRecorder.h"

namespace qv {
namespace harness {

enum class ETone { kPlain, kGood, kWarning, kBad, kMuted };

struct SViewLine {
    std::string text;
    ETone tone = ETone::kPlain;
};

struct SComponentInfo {
    std::string name;
    unsigned type = 0;
    std::string serviceId;
    bool known = false;      // seen in a configuration document
    bool hasState = false;
    uint64_t state = 0;
};

class CReadableView {
public:
    // The lines for one message; the first carries the arrival stamp. useLocalTime false
    // prints event times in UTC (for tests).
    std::vector<SViewLine> Lines(const SRecordedMessage& message);
    void SetUtc(bool utc) { m_utc = utc; }

    // What the view knows, for the diagnostic mode and tests.
    const std::map<std::pair<int, int>, SComponentInfo>& Components() const { return m_components; }
    const std::map<int, int>& DeviceStates() const { return m_deviceStates; }

    static std::string Stamp(int64_t ms);
    static std::string EventTime(long long seconds, int milliseconds, bool utc);
    static ETone LogTone(int level);
    static ETone ConnectionTone(int state);
    std::string ComponentLabel(int device, int id) const;

private:
    void Description(const std::string& stamp, const tinyxml2::XMLElement* root, std::vector<SViewLine>& lines);
    void Configuration(const std::string& stamp, const tinyxml2::XMLElement* root, std::vector<SViewLine>& lines);
    void Status(const std::string& stamp, const tinyxml2::XMLElement* root, std::vector<SViewLine>& lines);

    std::map<std::pair<int, int>, SComponentInfo> m_components;  // (device, component id)
    std::map<int, int> m_deviceStates;
    bool m_utc = false;
};

}  // namespace harness
}  // namespace qv
