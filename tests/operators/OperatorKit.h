// Helpers of the operator tests: plain components, a session factory that hands out
// FakeSessions (not yet logged in) from a table of known users, and a fixture with a
// device's client, session and components that runs the manager's tasks to their end.
// Thread: test thread.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "components/CModule.h"
#include "operators/COperatorManager.h"
#include "support/CapturingHost.h"
#include "support/FakeSession.h"
#include "support/RecordingHttp.h"
#include "support/ServiceReplyText.h"
#include "support/TaskRun.h"

namespace qv {
namespace test {

// A component with a host id, a type and a service device id, and nothing else.
class PlainModule : public CModule {
public:
    PlainModule(int id, unsigned type, const std::string& deviceId) : CModule(7, id, "Plain", deviceId) {
        SetType(type);
    }
    Effects HandleEvent(const CRowInput&) override { return Effects(); }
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
            session->RequireLogin();  // the manager logs it in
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

    // Hands the manager an Operator element written as its attribute text, and runs the
    // handling to its end over the client (status -100 when it never ends).
    SHandled Handle(const std::string& attributes) { return HandleWith(attributes, http, mainSession); }
    SHandled HandleWith(const std::string& attributes, const std::shared_ptr<RecordingHttp>& client,
                        const std::shared_ptr<ISession>& session) {
        tinyxml2::XMLDocument doc;
        std::string text = "<Operator " + attributes + "/>";
        EXPECT_EQ(tinyxml2::XML_SUCCESS, doc.Parse(text.c_str())) << text;
        SHandled out;
        out.key = "stale";
        out.id = "stale";
        out.status = Run(ops->HandleOperator(doc.FirstChildElement(), client, session, components, out.id, out.key),
                         client ? *client : *http);
        // Every session the factory made was logged in once before it was used.
        for (const SLoginCall& call : logins.calls) {
            std::shared_ptr<FakeSession> made = call.session.lock();
            if (made) {
                EXPECT_EQ(1, made->logins) << call.username;
            }
        }
        return out;
    }
    static int Run(Task<int> task, RecordingHttp& client) {
        std::optional<int> status = RunTask(std::move(task), client);
        EXPECT_TRUE(status.has_value()) << "the operator handling never ended";
        return status ? *status : -100;
    }
    // Event code 457 for a service operator id, run to its end.
    void Check(const std::string& serviceOperatorId) {
        EXPECT_TRUE(RunTask(ops->CheckOperatorSession(serviceOperatorId), *http)) << "the check never ended";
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
