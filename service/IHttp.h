// The HTTP client seen by devices, sessions, operators and components. One per server.
// Thread: service thread only.
#pragma once

#include <functional>
#include <string>

namespace qv {

// (reply body, context given to GetAsync, libcurl transfer result: 0 = success)
typedef std::function<void(const std::string& body, const std::string& context, int result)> AsyncHandler;

class IHttp {
public:
    // Blocking GET; the reply replaces body whatever the outcome. Returns the transfer result.
    virtual int Get(const std::string& path, std::string& body) = 0;
    // Blocking PUT of an XML body (no content type when empty); reply replaces reply.
    virtual int Put(const std::string& path, const std::string& body, std::string& reply) = 0;
    // Non-blocking GET, completed by the owner's pump. A URL already in flight is dropped.
    virtual void GetAsync(const std::string& path, const std::string& context, AsyncHandler handler) = 0;
    virtual int GetLastError() const = 0;
    virtual const std::string& GetLastErrorText() const = 0;
    virtual ~IHttp() {}

    // The scheme used for an address without "http://" or "https://"; the device flips it
    // after a failed identity request.
    virtual void SetSecure(bool secure) { (void)secure; }
    virtual bool IsSecure() const { return false; }
};

// A transport whose non-blocking requests complete when it is pumped.
class IPollable {
public:
    virtual ~IPollable() {}
    // Delivers finished non-blocking transfers to their handlers.
    virtual int Poll() = 0;
    // The same, first waiting up to waitMs for socket activity while a transfer is in flight.
    virtual int Poll(int waitMs) {
        (void)waitMs;
        return Poll();
    }
};

}  // namespace qv
