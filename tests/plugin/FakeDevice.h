// A scripted device for the plug-in tests, and the journal it writes what it was asked to do
// into. Device calls run on the service thread; tests read the journal from their own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "device/CDevice.h"
#include "plugin/DeviceFactory.h"

namespace qv {
namespace test {

// Entries are appended under the mutex, so their order is the order in which the calls got the
// lock, across all devices sharing the journal.
class Journal {
public:
    struct Entry {
        std::string what;
        // Taken from the steady clock, so differences between entries are not affected by changes
        // of the system time.
        std::chrono::steady_clock::time_point when;
    };
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.push_back({what, std::chrono::steady_clock::now()});
    }
    // Returns a copy made under the lock. The other readers build on it and can loop without
    // blocking the device calls, but two reads in a row may see different entries.
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const Entry& e : Entries()) out.push_back(e.what);
        return out;
    }
    // Compares the whole line, number included: "stop 3" doesn't count "stop 30".
    int Count(const std::string& what) const {
        int n = 0;
        for (const Entry& e : Entries()) n += e.what == what;
        return n;
    }
    std::vector<std::chrono::steady_clock::time_point> Times(const std::string& what) const {
        std::vector<std::chrono::steady_clock::time_point> out;
        for (const Entry& e : Entries())
            if (e.what == what) out.push_back(e.when);
        return out;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Settings as a configuration element sets them; Connect ends in a scripted state.
class FakeDevice : public CDevice {
public:
    FakeDevice(int number, std::shared_ptr<Journal> journal)
        : CDevice(number), m_journal(std::move(journal)) {}

    // States that successive Connect calls end in; the last one repeats.
    std::vector<int> connectResults{3};

    void Connect() override {
        Note("connect");
        size_t i = std::min(m_connects, connectResults.size() - 1);
        ++m_connects;
        m_state = connectResults[i];
    }
    void Stop() override {
        Note("stop");
        m_state = 1;
    }
    void WriteConfig(CXmlWriter& out) override {
        out.OpenElement("Device");
        out.Attribute("Number", m_settings.Number);
        out.Attribute("Enabled", m_settings.Enabled ? 1 : 0);
        out.Attribute("ipAddress", m_settings.ipAddress);
        out.Attribute("password", m_settings.password);
        out.CloseElement();
    }
    void ReportStatus(int state) override {}
    bool ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) override {
        Note("apply");
        bool changed = false;
        if (const char* ip = device->Attribute("ipAddress")) {
            changed |= m_settings.ipAddress != ip;
            m_settings.ipAddress = ip;
        }
        if (const char* pw = device->Attribute("password")) {
            changed |= m_settings.password != pw;
            m_settings.password = pw;
        }
        int enabled = 0;
        if (device->QueryIntAttribute("Enabled", &enabled) == tinyxml2::XML_SUCCESS) {
            changed |= m_settings.Enabled != (enabled != 0);
            m_settings.Enabled = enabled != 0;
        }
        return changed;
    }
    void PollEvents() override {
        Note("poll");
        for (int n = notifyOnNextPoll.exchange(0); n > 0; --n) NotifyObservers();
    }
    void PerformActions(const tinyxml2::XMLElement* first) override {
        int n = 0;
        for (const tinyxml2::XMLElement* e = first; e; e = e->NextSiblingElement("Device")) ++n;
        Note("actions " + std::to_string(n));
    }
    void PumpTransport() override {
        ++pumps;
        if (pumpHook) pumpHook(*this);
    }
    void SetState(int state) { m_state = state; }
    void Notify() { NotifyObservers(); }

    std::atomic<int> pumps{0};
    std::atomic<int> notifyOnNextPoll{0};  // notifications raised by the next poll
    std::function<void(FakeDevice&)> pumpHook;  // set before the device is in use

private:
    void Note(const std::string& what) {
        m_journal->Add(what + " " + std::to_string(m_settings.Number));
    }
    std::shared_ptr<Journal> m_journal;
    size_t m_connects = 0;
};

// A factory making FakeDevices, keeping each one it made so tests can script it.
struct FakeFactory {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Held through a shared pointer so that the function returned by Make fills the same map the
    // test reads. It also keeps devices alive after the plug-in has dropped them; a new device
    // with the same number replaces the old entry.
    std::shared_ptr<std::map<int, std::shared_ptr<FakeDevice>>> made =
        std::make_shared<std::map<int, std::shared_ptr<FakeDevice>>>();
    std::vector<int> connectResults{3};
    std::function<void(FakeDevice&)> pumpHook;

    // The journal and the map are shared with the returned function, but connectResults and
    // pumpHook are copied, so they must be set before this call. Later changes affect just the
    // factories made after them.
    DeviceFactory Make() {
        auto journalCopy = journal;
        auto madeCopy = made;
        auto results = connectResults;
        auto hook = pumpHook;
        return [journalCopy, madeCopy, results, hook](int number,
                                                const std::shared_ptr<IEventObserver>& observer) {
            auto device = std::make_shared<FakeDevice>(number, journalCopy);
            device->connectResults = results;
            device->pumpHook = hook;
            // Registered before the device is handed over, so no notification from it can be
            // missed.
            device->AddObserver(observer);
            (*madeCopy)[number] = device;
            journalCopy->Add("create " + std::to_string(number));
            return std::shared_ptr<CDevice>(device);
        };
    }
};

}  // namespace test
}  // namespace qv
