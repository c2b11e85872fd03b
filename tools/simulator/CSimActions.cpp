// Actions of the simulated service. Runs on the simulator's io_context thread.
#include "CSimActions.h"

#include <cctype>

namespace qv {
namespace sim {

namespace {

// Carries out one command on a door, relay or input. Run looks the action up in kActs, checks the
// request step by step and answers with an error at the first check that fails; after that it
// reports the effect by emitting an event row. Temporary actions also defer a second row that
// undoes the first, under a tag by which a later action can cancel it. A delay must be a positive
// number of at most 7 digits, which fits an int, so "0" and an empty text are refused.
bool ParsePositive(const std::string* text, int& out) {
    if (!text || text->empty() || text->size() > 7) return false;
    for (char c : *text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::stoi(*text);
    return out > 0;
}

enum EAct { Lock, Unlock, TempUnlock, Arm, Disarm, ReaderOn, ReaderOff, OneTime, RelayOn, TempRelayOn,
            RelayOff, Supervise, NoSupervise, TempNoSupervise, Normal };

struct SAct {
    const char* name;
    EAct act;
    EKind kind;
};

// The kind decides where an id is looked up: an id that exists only as a relay is not found for
// LockDoor.
const SAct kActs[] = {
    {"LockDoor", Lock, EKind::Door},
    {"UnlockDoor", Unlock, EKind::Door},
    {"TemporarilyUnlockDoor", TempUnlock, EKind::Door},
    {"ArmDoor", Arm, EKind::Door},
    {"DisarmDoor", Disarm, EKind::Door},
    {"EnableReader", ReaderOn, EKind::Door},
    {"DisableReader", ReaderOff, EKind::Door},
    {"OneTimeAccess", OneTime, EKind::Door},
    {"ActivateRelay", RelayOn, EKind::Relay},
    {"TemporarilyActivateRelay", TempRelayOn, EKind::Relay},
    {"DeactivateRelay", RelayOff, EKind::Relay},
    {"InputContinuousSupervision", Supervise, EKind::Input},
    {"InputNoSupervision", NoSupervise, EKind::Input},
    {"InputNoSupervisionTemporarily", TempNoSupervise, EKind::Input},
    {"InputNormal", Normal, EKind::Input},
};

}  // namespace

SHttpReply CSimActions::Run(const std::string& name, const std::string& method, const SQuery& q) {
    const SAct* act = nullptr;
    for (const auto& a : kActs)
        if (name == a.name) act = &a;
    if (!act) {
        SHttpReply r;
        r.status = 404;
        return r;
    }
    if (method != "PUT") return CReply::Xml(CReply::Fault("VOREDERAVED_COMMANDINVALIDKEYWORD"), 405);
    const SUser* user = m_state.SessionUser(q);
    if (!user) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    const std::string* idp = CQuery::Value(q, "id");
    std::string id = idp ? *idp : "";
    SComponent* c = m_state.Site().Find(act->kind, id);
    if (!c) return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(act->kind, id)) return CReply::FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    if (c->offline) return CReply::FaultReply("VOREDERAVED_COMMANDTIMEOUT");
    int delay = 0;
    const std::string* delayText = CQuery::Value(q, "delay");
    // Only these three read the delay; the others ignore the parameter even when it is not a
    // number. A delay sent but invalid is refused, while a missing one is replaced by the
    // component's own time below.
    const bool temporary = act->act == TempUnlock || act->act == TempRelayOn || act->act == TempNoSupervise;
    if (temporary && delayText && !ParsePositive(delayText, delay))
        return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
    SRowKeys who = {{"P1TXT", user->operatorId}, {"P2TXT", user->operatorId + ", " + user->name},
                    {"P2ID", user->operatorId}};
    // Common keys come first, then those of the event, then the operator. The lambda refers to
    // locals of Run, so deferred steps take finished rows by value and do not call it.
    auto row = [&](const char* code, SRowKeys extra) {
        SRowKeys r = {{"ENUM", code}, {"UNIQUEID", id}, {"P1ID", id}};
        for (auto& kv : extra) r.push_back(kv);
        for (auto& kv : who) r.push_back(kv);
        return r;
    };
    // The prefix keeps a door and a relay with the same id from cancelling each other's deferred
    // rows.
    const std::string lockTag = "lock:" + id, relayTag = "relay:" + id, superviseTag = "supervise:" + id;
    switch (act->act) {
        case Lock:
            m_state.CancelDeferred(lockTag);
            m_state.Emit(row("500", {{"LOCKSTATE", "LOCKED"}}));
            break;
        case Unlock:
            // Without this, a relock still waiting from a temporary unlock would report the door
            // locked again after a lasting unlock.
            m_state.CancelDeferred(lockTag);
            m_state.Emit(row("501", {{"LOCKSTATE", "UNLOCKED"}}));
            break;
        case TempUnlock: {
            if (!delayText) delay = c->unlockSeconds;
            m_state.Emit(row("501", {{"LOCKSTATE", "UNLOCKED"}}));
            // The row is built now, so the relock names this user. With delay=5 it follows after
            // 5000 ms; the state is captured by reference and must outlive the wait.
            SRowKeys relock = row("500", {{"LOCKSTATE", "LOCKED"}});
            m_state.Defer(delay * 1000LL, lockTag, [&state = m_state, relock] { state.Emit(relock); });
            break;
        }
        case Arm:
        case Disarm:
            if (c->partition == "0") return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
            m_state.Emit(row(act->act == Arm ? "70" : "71", {{"ARMED", act->act == Arm ? "1" : "0"}}));
            break;
        case ReaderOn:
            m_state.Emit(row("80", {{"READERDISABLE", "0"}}));
            break;
        case ReaderOff:
            m_state.Emit(row("81", {{"READERDISABLE", "1"}}));
            break;
        case OneTime:
            // Only a locked door changes state and needs a relock; at an unlocked one the access
            // is reported without a LOCKSTATE.
            if (c->locked) {
                m_state.Emit(row("202", {{"LOCKSTATE", "UNLOCKED"}}));
                SRowKeys relock = row("200", {{"LOCKSTATE", "LOCKED"}});
                m_state.Defer(c->unlockSeconds * 1000LL, lockTag,
                              [&state = m_state, relock] { state.Emit(relock); });
            } else {
                m_state.Emit(row("202", {}));
            }
            break;
        case RelayOn:
            m_state.CancelDeferred(relayTag);
            m_state.Emit(row("300", {{"STATE", "ACTIVATED"}}));
            break;
        case TempRelayOn: {
            if (!delayText) delay = c->activateSeconds;
            m_state.Emit(row("300", {{"STATE", "ACTIVATED"}}));
            SRowKeys off = row("301", {{"STATE", "DEACTIVATED"}});
            m_state.Defer(delay * 1000LL, relayTag, [&state = m_state, off] { state.Emit(off); });
            break;
        }
        case RelayOff:
            m_state.CancelDeferred(relayTag);
            m_state.Emit(row("301", {{"STATE", "DEACTIVATED"}}));
            break;
        case Supervise:
        case NoSupervise:
        case TempNoSupervise:
        case Normal: {
            // Normal leaves a waiting return to supervision in place: after a 30-second
            // InputNoSupervisionTemporarily, an InputNormal at 10 seconds emits its row at once
            // and the 140 row still comes at 30.
            if (act->act != Normal) m_state.CancelDeferred(superviseTag);
            // The flags are set on a copy to get the new state text; *c itself is not changed
            // here.
            SComponent next = *c;
            if (act->act == Supervise) next.supervised = true;
            if (act->act == NoSupervise || act->act == TempNoSupervise) next.supervised = false;
            if (act->act == Normal) next.alarmed = false;
            const char* code = act->act == Supervise ? "140" : act->act == Normal ? "143" : "141";
            m_state.Emit(row(code, {{"STATE", next.InputStateText()}}));
            if (act->act == TempNoSupervise) {
                if (!delayText) delay = c->superviseSeconds;
                SRowKeys base = row("140", {});
                m_state.Defer(delay * 1000LL, superviseTag, [&state = m_state, base, id] {
                    // Looked up again when the time is up, so the text reflects the alarm flag of
                    // that moment and not of the request. If the input is gone, nothing is
                    // emitted.
                    SComponent* input = state.Site().Find(EKind::Input, id);
                    if (!input) return;
                    SComponent back = *input;
                    back.supervised = true;
                    SRowKeys r = base;
                    SetRowValue(r, "STATE", back.InputStateText());
                    state.Emit(r);
                });
            }
            break;
        }
    }
    return CReply::Xml(CReply::CommandOk());
}

}  // namespace sim
}  // namespace qv
