// What the parts of a device (the site's reading, the renames, the polling, the hand-out of
// rows, the actions) ask of the device that composes them. Thread: service thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/DeviceSettings.h"
#include "service/IHttp.h"
#include "service/Task.h"

namespace qv {

class CConnection;
class ILaneItem;

class IDeviceContext {
public:
    // A reply handler of one connection (see Bind); it may take the body (the transport drops
    // it once the handler returns).
    typedef std::function<void(CConnection& link, std::string& body, const std::string& context, int result)>
        LinkHandler;

    virtual ~IDeviceContext() = default;

    // The connection requests go out on; null while the device has none.
    virtual CConnection* Link() = 0;
    // Wraps a reply handler of the connection: it runs while the device lives and the
    // connection is its own or lingers after a stop (the connection then says it is
    // retired); the reply of any other is dropped. The one place where replies of old
    // connections are told apart.
    virtual AsyncHandler Bind(const CConnection& link, LinkHandler handler) = 0;
    virtual const DeviceSettings& Settings() const = 0;
    // The device in the plug-in's own lines: its number and its address with port, "3
    // (10.0.0.5:8080)" (devices behind one proxy differ only by port).
    virtual std::string Label() const = 0;
    // The device was deleted by the host: nothing more of it reaches the host.
    virtual bool Removed() const = 0;

    // The device's error fields.
    virtual void SetDeviceError(int code, const std::string& text) = 0;
    // The same with the status's own text.
    virtual void SetDeviceError(int code) = 0;
    virtual const std::string& DeviceErrorText() const = 0;

    // The service no longer knows the device's own session; a poll's transfer failed.
    virtual void SessionLost() = 0;
    virtual void ConnectionLost() = 0;
    // The events path of the device fails (problem) or answers again (empty): one line each
    // way, across connections.
    virtual void NoteEventsPath(const std::string& problem) = 0;

    // The plug-in is told of a change once the current step of work is over.
    virtual void NotifyLater() = 0;
    virtual void Schedule(Task<void> job) = 0;
    virtual void PushLane(std::unique_ptr<ILaneItem> item) = 0;
    // Items waiting in the events lane; whether it has any or waits for a task.
    virtual size_t LaneItems() const = 0;
    virtual bool LaneBusy() const = 0;
    // A row named an operator whose login the service may have ended (event code 457).
    virtual void QueueOperatorCheck(const std::string& serviceOperatorId) = 0;
    // Moves whenever something changed that may change what a row does: a hand-out with
    // effects, a configuration, the list, the claims or the names, a stop.
    virtual uint64_t ChangeMark() const = 0;
};

}  // namespace qv
