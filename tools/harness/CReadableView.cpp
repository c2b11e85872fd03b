// Readable lines of the plug-in's messages. Thread: one caller at a time.
#include "CReadableView.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "CHostVocabulary.h"
#include "CMessagePrinter.h"

namespace qv {
namespace harness {

namespace {

// Messages become toned lines, with a memory of what earlier documents said. Lines handles log
// text and other non-documents itself, parses the rest and picks a handler by DocumentKind.
// Configuration stores names and types in m_components under device number and component ID;
// Status adds states there and takes its labels from the same entries. The small helpers turn
// missing attributes into a fallback or empty text, so an incomplete document still gives output.
// The maps are changed without a lock, so calls must not overlap.
int IntAttribute(const tinyxml2::XMLElement* element, const char* name, int fallback) {
    int value = fallback;
    if (element) element->QueryIntAttribute(name, &value);
    return value;
}

std::string Text(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

// Writes state on success only: "12" is accepted, while a missing, empty or "12x" attribute
// returns false and leaves the caller's value alone.
bool ReadState(const tinyxml2::XMLElement* element, uint64_t& state) {
    const char* text = element->Attribute("State");
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (*end != '\0') return false;
    state = value;
    return true;
}

// The first AccessDevices element of the document (the plug-in writes one).
const tinyxml2::XMLElement* AccessDevices(const tinyxml2::XMLElement* root) {
    return root ? root->FirstChildElement("AccessDevices") : nullptr;
}

std::string Plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Splits milliseconds into padded seconds and a three-digit remainder: 65042 gives "[  65.042] ".
// Columns line up through 9999 seconds.
std::string CReadableView::Stamp(int64_t ms) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%4lld.%03lld] ", static_cast<long long>(ms / 1000),
             static_cast<long long>(ms % 1000));
    return stamp;
}

std::string CReadableView::EventTime(long long seconds, int milliseconds, bool utc) {
    time_t when = static_cast<time_t>(seconds);
    struct tm fields;
    // A time that cannot be broken into calendar fields is shown as its plain number of seconds.
    if (!(utc ? gmtime_r(&when, &fields) : localtime_r(&when, &fields))) return std::to_string(seconds);
    char text[64];
    size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    // Appends at the length strftime returned. 7 becomes ".007", and a value outside 0 to 999
    // becomes ".000".
    snprintf(text + length, sizeof text - length, ".%03d", milliseconds < 0 || milliseconds > 999 ? 0 : milliseconds);
    return text;
}

// Both limits are inclusive: 75 is bad, 74 and 50 are warnings, 49 is muted.
ETone CReadableView::LogTone(int level) {
    if (level >= 75) return ETone::kBad;
    if (level >= 50) return ETone::kWarning;
    return ETone::kMuted;
}

// Serves device states and operator answers alike. Values without a case of their own, such as 0
// and 2, become warnings.
ETone CReadableView::ConnectionTone(int state) {
    if (state == 3) return ETone::kGood;
    if (state < 0) return ETone::kBad;
    if (state == 1) return ETone::kPlain;
    return ETone::kWarning;
}

std::string CReadableView::ComponentLabel(int device, int id) const {
    // Uses find, since operator[] would add an entry. An entry made by a status document alone has
    // known false, so ID 5 is then labelled "component #5"; after a configuration the label has
    // the type and the quoted name, with "component" standing in for a type that has no name.
    auto found = m_components.find({device, id});
    if (found == m_components.end() || !found->second.known) return "component #" + std::to_string(id);
    const SComponentInfo& info = found->second;
    std::string type = CHostVocabulary::TypeName(info.type);
    return (type.empty() ? "component" : type) + " \"" + info.name + "\" (#" + std::to_string(id) + ")";
}

std::vector<SViewLine> CReadableView::Lines(const SRecordedMessage& message) {
    std::vector<SViewLine> lines;
    const std::string stamp = Stamp(message.ms);
    if (message.IsLog()) {
        lines.push_back({stamp + "log " + std::to_string(message.level) + ": " + message.text, LogTone(message.level)});
        return lines;
    }
    if (!message.IsDocument()) {
        lines.push_back({stamp + "message of type " + std::to_string(message.type) + ": " + message.text});
        return lines;
    }
    const std::string header = stamp + "document " + std::to_string(message.category) + " (" +
                               CMessagePrinter::DocumentKind(message) + ")";
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    // The second test matters for text holding just a comment: it parses without error but has no
    // root element, which Description dereferences.
    if (document.Parse(message.text.c_str(), message.text.size()) != tinyxml2::XML_SUCCESS ||
        !document.FirstChildElement()) {
        lines.push_back({header + ": not a well-formed document", ETone::kBad});
        // Raw text is printed here and for kinds without a handler, so both go through
        // MaskPasswords; the handlers print chosen attributes instead.
        lines.push_back({"    " + CMessagePrinter::MaskPasswords(message.text)});
        return lines;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    std::string kind = CMessagePrinter::DocumentKind(message);
    if (kind == "description")
        Description(header, root, lines);
    else if (kind == "configuration")
        Configuration(header, root, lines);
    else if (kind == "status")
        Status(header, root, lines);
    else
        lines.push_back({header + ": " + CMessagePrinter::MaskPasswords(message.text)});
    return lines;
}

// A missing Modules or Module element leaves module null, and Text turns that into empty fields.
void CReadableView::Description(const std::string& header, const tinyxml2::XMLElement* root,
                                std::vector<SViewLine>& lines) {
    const tinyxml2::XMLElement* modules = root->FirstChildElement("Modules");
    const tinyxml2::XMLElement* module = modules ? modules->FirstChildElement("Module") : nullptr;
    lines.push_back({header + ": " + Text(module, "Name") + " " + Text(module, "Version") + ", plug-in id " +
                     Text(module, "ID")});
}

void CReadableView::Configuration(const std::string& header, const tinyxml2::XMLElement* root,
                                  std::vector<SViewLine>& lines) {
    const tinyxml2::XMLElement* devices = AccessDevices(root);
    // Device lines wait in body because the header line, which goes first, needs the final device
    // count.
    std::vector<SViewLine> body;
    size_t count = 0;
    for (const tinyxml2::XMLElement* device = devices ? devices->FirstChildElement("Device") : nullptr; device;
         device = device->NextSiblingElement("Device")) {
        ++count;
        int number = IntAttribute(device, "Number", -1);
        size_t components = 0;
        std::vector<SViewLine> componentLines;
        for (const tinyxml2::XMLElement* input = device->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input")) {
            ++components;
            int id = IntAttribute(input, "ID", -1);
            // operator[] creates the entry or updates the existing one. A repeated configuration
            // replaces name, type and service id but keeps the recorded state, and components
            // absent from the new document keep their old entries.
            SComponentInfo& info = m_components[{number, id}];
            info.name = Text(input, "Name");
            info.type = static_cast<unsigned>(IntAttribute(input, "Type", 0));
            info.serviceId = Text(input, "DeviceId");
            // Must be set before the ComponentLabel call below, which ignores the name and type of
            // an entry that is not known.
            info.known = true;
            componentLines.push_back({"        " + ComponentLabel(number, id) + ", service id " + info.serviceId});
        }
        std::string address = Text(device, "ipAddress");
        // The port is joined with a colon, as in "host:4370". "(no address)" appears when both
        // parts are missing.
        if (!Text(device, "Port").empty()) address += ":" + Text(device, "Port");
        std::string name = Text(device, "Name");
        body.push_back({"    device " + std::to_string(number) + (name.empty() ? "" : " \"" + name + "\"") + " at " +
                            (address.empty() ? "(no address)" : address) + " as user " + Text(device, "username") +
                            ", " + (IntAttribute(device, "Enabled", 0) ? "enabled" : "disabled") + ", " +
                            Plural(components, "component", "components"),
                        ETone::kPlain});
        // The components follow their device's line, which could not be built until they were
        // counted.
        body.insert(body.end(), componentLines.begin(), componentLines.end());
    }
    lines.push_back({header + ": " + Plural(count, "device", "devices")});
    lines.insert(lines.end(), body.begin(), body.end());
}

// Tells three layouts apart, in this order: an Operator child, a Connected attribute on the
// device, and otherwise a single component event. Each branch returns, so a document is reported
// in one form, and the first Device element is the one read.
void CReadableView::Status(const std::string& header, const tinyxml2::XMLElement* root,
                           std::vector<SViewLine>& lines) {
    const tinyxml2::XMLElement* devices = AccessDevices(root);
    const tinyxml2::XMLElement* device = devices ? devices->FirstChildElement("Device") : nullptr;
    if (!device) {
        lines.push_back({header + ": no device in it", ETone::kWarning});
        return;
    }
    const int number = IntAttribute(device, "Number", -1);
    const std::string deviceText = "device " + std::to_string(number);

    if (const tinyxml2::XMLElement* op = device->FirstChildElement("Operator")) {
        const std::string id = Text(op, "ID");
        const tinyxml2::XMLElement* failed = op->FirstChildElement("Input");
        // The presence of Error on the first Input marks a failed action, whatever its value.
        // Without it, the Input elements are the list of permitted components.
        if (failed && failed->Attribute("Error")) {
            int error = IntAttribute(failed, "Error", 0);
            lines.push_back({header + ": operator " + id + " on " + deviceText + ": action on " +
                                 ComponentLabel(number, IntAttribute(failed, "ID", -1)) + " failed: " +
                                 CHostVocabulary::StatusText(error) + " (" + std::to_string(error) + ")",
                             ETone::kBad});
            return;
        }
        // An absent Connected counts as 1 here, which ConnectionTone shows as plain.
        int connected = IntAttribute(op, "Connected", 1);
        std::string permitted;
        for (const tinyxml2::XMLElement* input = op->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input"))
            permitted += " #" + Text(input, "ID");
        lines.push_back({header + ": operator " + id + " on " + deviceText + ": " +
                             CHostVocabulary::StatusText(connected) + " (" + std::to_string(connected) + ")" +
                             (permitted.empty() ? "" : ", may act on" + permitted),
                         ConnectionTone(connected)});
        return;
    }

    // Tests for presence, not value, so Connected="0" is still reported as a device status.
    if (device->Attribute("Connected")) {
        int connected = IntAttribute(device, "Connected", 0);
        m_deviceStates[number] = connected;
        size_t count = 0;
        std::vector<SViewLine> body;
        for (const tinyxml2::XMLElement* input = device->FirstChildElement("Input"); input;
             input = input->NextSiblingElement("Input")) {
            ++count;
            int id = IntAttribute(input, "ID", -1);
            uint64_t state = 0;
            bool readable = ReadState(input, state);
            // May create an entry before any configuration has arrived; known then stays false
            // while the state is kept for later events.
            SComponentInfo& info = m_components[{number, id}];
            // An unreadable state leaves the last good one stored, so the next event is still
            // compared with a real value.
            if (readable) {
                info.state = state;
                info.hasState = true;
            }
            body.push_back({"        " + ComponentLabel(number, id) + ": " +
                                (readable ? CHostVocabulary::StateNames(state) : "unreadable state")});
        }
        lines.push_back({header + ": " + deviceText + " " + CHostVocabulary::StatusText(connected) + " (" +
                             std::to_string(connected) + ")" +
                             (count ? ", " + Plural(count, "component", "components") : ""),
                         ConnectionTone(connected)});
        lines.insert(lines.end(), body.begin(), body.end());
        return;
    }

    // A component's own status document: one event.
    const tinyxml2::XMLElement* input = device->FirstChildElement("Input");
    if (!input) {
        lines.push_back({header + ": " + deviceText + " without a state", ETone::kWarning});
        return;
    }
    int id = IntAttribute(input, "ID", -1);
    uint64_t state = 0;
    bool readable = ReadState(input, state);
    SComponentInfo& info = m_components[{number, id}];
    std::string was;
    // Has to run before the new state is stored below. With 1 stored and 4 arriving, the text is
    // the names of 4 followed by "(was" and the names of 1. A first state or a repeated one adds
    // nothing.
    if (readable && info.hasState && info.state != state) was = " (was " + CHostVocabulary::StateNames(info.state) + ")";
    std::string what = readable ? CHostVocabulary::StateNames(state) + was : "unreadable state";
    if (readable) {
        info.state = state;
        info.hasState = true;
    }
    const char* user = input->Attribute("User");
    if (user && *user) what += ", user " + std::string(user);
    bool alarm = IntAttribute(input, "Alarm", 0) != 0;
    bool alert = IntAttribute(input, "Alert", 0) != 0;
    // Alarm outranks alert in both the text and the tone when the two are set.
    if (alarm)
        what += "  [ALARM]";
    else if (alert)
        what += "  [alert]";
    // A missing Time counts as 0, which with m_utc set prints as "1970-01-01 00:00:00.000" when
    // Milliseconds is missing too.
    std::string when = EventTime(IntAttribute(input, "Time", 0), IntAttribute(input, "Milliseconds", 0), m_utc);
    lines.push_back({header + ": " + when + " " + deviceText + " " + ComponentLabel(number, id) + ": " + what,
                     alarm ? ETone::kBad : alert ? ETone::kWarning : ETone::kPlain});
}

}  // namespace harness
}  // namespace qv
