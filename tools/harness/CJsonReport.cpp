// Building the JSON report of a diagnosis. Thread: the caller's.
#include "CJsonReport.h"

#include <time.h>

#include <curl/curl.h>

#include "CMessagePrinter.h"

namespace qv {
namespace harness {

namespace {

// Assembles the report by appending text in a fixed key order, without a JSON library. Strings
// pass through Quoted, which leaves the escaping to CMessagePrinter, and Member joins them to
// their keys and writes null for an empty value unless told not to. Build only reads the diagnosis
// and the input; it takes no time of its own, so the date must already be in the input, in the
// form UtcNow gives.
std::string Quoted(const std::string& text) { return "\"" + CMessagePrinter::JsonEscape(text) + "\""; }

// "key":"value", or "key":null when the value is unknown.
std::string Member(const char* key, const std::string& value, bool nullWhenEmpty = true) {
    // An empty port gives "port":null; with nullWhenEmpty false the same call gives "port":"".
    return Quoted(key) + ":" + (value.empty() && nullWhenEmpty ? std::string("null") : Quoted(value));
}

// timedOut changes only the wording for a step that was not reached; passed and failed steps read
// the same either way.
const char* Outcome(SDiagnosisStep::Outcome outcome, bool timedOut) {
    switch (outcome) {
    case SDiagnosisStep::kPassed: return "passed";
    case SDiagnosisStep::kFailed: return "failed";
    case SDiagnosisStep::kNotReached: return timedOut ? "no outcome in time" : "not reached";
    }
    // Reached only by an outcome without a case above; Member then writes it as null.
    return "";
}

std::string Strings(const std::vector<std::string>& texts) {
    std::string out = "[";
    // The comma goes before every element but the first, so an empty list comes out as [].
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + Quoted(texts[i]);
    return out + "]";
}

}  // namespace

std::string CJsonReport::UtcNow() {
    time_t now = time(nullptr);
    struct tm parts;
    // gmtime_r fills the local struct, so calls on several threads do not share a static result as
    // with gmtime.
    gmtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string CJsonReport::Build(const CDiagnosis& diagnosis, const SJsonReportInput& input) {
    // This is the libcurl the harness itself runs with; the plug-in's own is reported separately
    // from input.plugin. The returned data belongs to libcurl and is not freed.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    std::string json = "{";
    json += Member("date", input.date) + ",";
    json += Quoted("harness") + ":{" + Member("version", ZUDODIVO_VERSION) + "," +
#ifdef ZUDODIVO_PACKAGE_VERSION
            Member("package", ZUDODIVO_PACKAGE_VERSION) + "," +
#endif
            Member("libcurl", curl && curl->version ? curl->version : "") + "},";
    json += Quoted("plugin") + ":{" + Member("library", input.plugin.path) + "," +
            Member("version", input.plugin.version) + "," + Member("libcurl", input.plugin.libcurl) + "," +
            Member("tls", input.plugin.tls) + "," + Member("integrationId", input.plugin.integrationId) + "},";
    json += Quoted("server") + ":{" + Member("address", input.target.address) + "," +
            Member("port", input.target.port) + "," + Member("user", input.target.user) + "," +
            Member("name", diagnosis.ServerName()) + "," + Member("version", diagnosis.ServerVersion()) + "},";
    json += Member("workingDirectory", input.workingDirectory) + ",";
    json += Member("trustStore", input.trustStore) + ",";

    json += Quoted("steps") + ":[";
    bool first = true;
    // Ends the list at the first step that did not pass: passed, failed, not reached, not reached
    // gives two entries.
    bool stop = false;
    for (const SDiagnosisStep& step : diagnosis.Steps()) {
        if (stop) break;
        // The std::string is needed because two character pointers cannot be joined with +.
        json += std::string(first ? "" : ",") + "{" + Member("name", step.name) + "," +
                Member("result", Outcome(step.outcome, input.timedOut)) + "," + Member("detail", step.detail) +
                "," + Quoted("logLines") + ":" + Strings(step.logLines) + "," +
                Member("libcurlDetail", step.transportDetail) + "," + Member("hint", step.hint) + "}";
        first = false;
        // Set after the step is written, so the step that ended the run is still in the report.
        stop = step.outcome != SDiagnosisStep::kPassed;
    }
    json += "],";

    json += Quoted("components") + ":[";
    first = true;
    // The id and state are bare numbers. A component without a state gets null there, while an
    // empty name stays an empty string because Member is called with false.
    for (const CDiagnosis::SComponent& component : diagnosis.Components()) {
        json += std::string(first ? "" : ",") + "{" + Quoted("id") + ":" + std::to_string(component.id) + "," +
                Member("kind", component.kind) + "," + Member("name", component.name, false) + "," +
                Member("serviceId", component.serviceId) + "," + Quoted("state") + ":" +
                (component.hasState ? std::to_string(component.state) : std::string("null")) + "," +
                Member("stateNames", component.stateNames) + "}";
        first = false;
    }
    json += "],";
    // A last state of 0 is written as null, any other as its number.
    const int last = diagnosis.LastState();
    json += Quoted("lastConnectionState") + ":" + (last == 0 ? std::string("null") : std::to_string(last)) + ",";
    // Depends on the exit status alone, not on the steps above, so it cannot disagree with
    // exitStatus.
    json += Member("result", input.exitStatus == 0 ? "passed" : "failed") + ",";
    json += Quoted("exitStatus") + ":" + std::to_string(input.exitStatus);
    return json + "}\n";
}

}  // namespace harness
}  // namespace qv
