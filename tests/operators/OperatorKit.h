// Helpers of the operator tests: plain components, a session factory that hands out
// FakeSessions from a table of known users, and a fixture with a device's client, session
// and components. Thread: test thread.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "components/CModule.h"
#include "operators/COperatorManager.h"
#include "support/CapturingHost.h"
#include "support/FakeSession.h"
#include "support/RecordingHttp.h"

namespace qv {
namespace test {

// A component with a host id, a type and a service device id, and nothing else.
class PlainModule : public CModule {
public:
    PlainModule(int id, unsigned type, const std::string& deviceId)
        : CModule(nullptr, nullptr, 7, id, "Plain", deviceId) {
        SetType(type);
    }
    bool HandleEvent(const DataRow&) override { return false; }
};

inline std::shared_ptr<CModule> Module(int id, unsigned type, const std::string& deviceId) {
    return std::make_shared<PlainModule>(id, type, deviceId);
}

// One login made by the factory: what it was asked, and the session it made.
struct SLoginCall {
    std::shared_ptr<IHttp> client;
    std::string username;
    std::string password;
    std::weak_ptr<FakeSession> session;
};

// Users the fake service knows: name -> password, key and service operator id.
struct SKnownUser {
    std::string password;
    std::string key;
    std::string operatorId;
};

class FakeLogins {
public:
    void Know(const std::string& user, const std::string& password, const std::string& key,
              const std::string& operatorId = "") {
        m_users[user] = SKnownUser{password, key, operatorId};
    }
    // A refused login whose session still carries a key (a service answering oddly).
    void RefuseWithKey(const std::string& user, const std::string& key) { m_refusedKeys[user] = key; }

    COperatorManager::SessionFactory Factory() {
        return [this](const std::shared_ptr<IHttp>& client, const std::string& user, const std::string& password) {
            std::shared_ptr<FakeSession> session;
            std::map<std::string, SKnownUser>::const_iterator known = m_users.find(user);
            if (known != m_users.end() && known->second.password == password)
                session = std::make_shared<FakeSession>(user, password, known->second.key, 0, known->second.operatorId);
            else
                session = std::make_shared<FakeSession>(user, password, m_refusedKeys[user], -4);
            calls.push_back(SLoginCall{client, user, password, session});
            return std::shared_ptr<ISession>(session);
        };
    }

    std::vector<SLoginCall> calls;

private:
    std::map<std::string, SKnownUser> m_users;
    std::map<std::string, std::string> m_refusedKeys;
};

struct SHandled {
    int status = 0;
    std::string id;
    std::string key;
};

// Status documents with their time fields replaced, so that they compare as text.
inline std::string WithoutTime(std::string document) {
    for (const char* name : {" Time=\"", " Milliseconds=\""}) {
        std::string::size_type start = document.find(name);
        if (start == std::string::npos) continue;
        start += std::strlen(name);
        std::string::size_type end = document.find('"', start);
        if (end == std::string::npos) continue;
        document.replace(start, end - start, name[1] == 'T' ? "T" : "M");
    }
    return document;
}

class OperatorTest : public ::testing::Test {
protected:
    OperatorTest() : ops(new COperatorManager(7, logins.Factory())) {
        logins.Know("alice", "wonder", "K-alice", "OP-alice");
        logins.Know("bob", "builder", "K-bob", "OP-bob");
        components = {Module(10, kTypeDoor, "D1"), Module(11, kTypeLock, "D1"), Module(12, kTypeReader, "D1"),
                      Module(20, kTypeRelay, "R1"), Module(30, kTypeInput, "I1"), Module(40, kTypeDoor, "D2")};
    }

    // A manager with no operators, as a newly made device has.
    void FreshManager() { ops.reset(new COperatorManager(7, logins.Factory())); }

    // Hands the manager an Operator element written as its attribute text.
    SHandled Handle(const std::string& attributes) { return HandleWith(attributes, http, mainSession); }
    SHandled HandleWith(const std::string& attributes, const std::shared_ptr<IHttp>& client,
                        const std::shared_ptr<ISession>& session) {
        tinyxml2::XMLDocument doc;
        std::string text = "<Operator " + attributes + "/>";
        EXPECT_EQ(tinyxml2::XML_SUCCESS, doc.Parse(text.c_str())) << text;
        SHandled out;
        out.key = "stale";
        out.id = "stale";
        out.status = ops->HandleOperator(doc.FirstChildElement(), client, session, components, out.id, out.key);
        return out;
    }

    std::vector<std::string> StatusDocuments() {
        std::vector<std::string> out;
        for (const std::string& d : host->Documents(kCategoryStatus)) out.push_back(WithoutTime(d));
        return out;
    }

    // The "Connected" value and permitted ids reported for id, read from a fresh report.
    std::string Reported(const std::string& id) {
        host->Clear();
        ops->ReportOperatorStatus(id);
        std::vector<std::string> docs = StatusDocuments();
        return docs.empty() ? std::string() : docs.back();
    }

    static std::string StatusDoc(const std::string& operatorElement) {
        return "<?xml ?><Orlin><AccessDevices ID=\"4849664\"><Device Number=\"7\" Time=\"T\" Milliseconds=\"M\">" +
               operatorElement + "</Device></AccessDevices></Orlin>";
    }

    ScopedHost host;
    std::shared_ptr<RecordingHttp> http = std::make_shared<RecordingHttp>();
    std::shared_ptr<FakeSession> mainSession = std::make_shared<FakeSession>("admin", "secret", "MAINKEY", 0, "OP-main");
    FakeLogins logins;
    ComponentList components;
    std::unique_ptr<COperatorManager> ops;
};

}  // namespace test
}  // namespace qv
