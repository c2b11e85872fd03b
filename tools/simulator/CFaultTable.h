// Faults that the control interface sets per request path prefix: what the simulator does
// instead of (or on top of) its normal reply. Used on the simulator's io_context thread.
#pragma once

#include <string>
#include <vector>

namespace qv {
namespace sim {

enum class EFault { Delay, Status, Garbage, Truncate, Drop, Drip, Oversize, Expired, Fault };

struct SFault {
    EFault kind = EFault::Delay;
    std::string prefix;        // matched against the request target without the leading "/"
    int count = -1;            // times left; -1 = until cleared
    int ms = 0;                // delay, or pause between drip chunks
    long long bytes = 0;       // drip chunk size, oversize body size, garbage size, truncate extra
    int status = 500;          // for Status
    std::string body;          // for Status
    std::string message;       // for Fault: the StandardFault Message text

    // The request is processed (state changes, events drain) only for faults that deliver
    // a damaged or late copy of the real reply.
    bool ProcessesRequest() const {
        return kind == EFault::Delay || kind == EFault::Truncate || kind == EFault::Drip;
    }
};

class CFaultTable {
public:
    static bool ParseKind(const std::string& name, EFault& kind);
    static const char* KindText(EFault kind);

    void Add(const SFault& fault);
    // Removes the faults with exactly this prefix, or all when prefix is empty.
    void Clear(const std::string& prefix);
    // The fault with the longest prefix of target, counted down; false when none applies.
    bool Take(const std::string& target, SFault& out);
    std::string Describe() const;

private:
    std::vector<SFault> m_faults;
};

}  // namespace sim
}  // namespace qv
