// The concrete plug-in: identity, the service loop with its tick, transport and back-off
// timers, the worker tick, the transport pump and shut-down. Run's caller (the thread lent
// by the host) runs every handler; Shutdown and Wake may be called from any host thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plugin/CAccessCtrlPI.h"

namespace qv {

// Periods of the loop's timers; tests shorten them.
struct SPluginTiming {
    std::chrono::milliseconds tick{2000};         // worker tick
    std::chrono::milliseconds actionTick{1000};   // tick after one that handled an action document
    std::chrono::milliseconds pump{100};          // transport pump
    std::chrono::milliseconds busyPump{5};        // the pump while a request is in flight
    std::chrono::milliseconds backoffUnit{1000};  // one "second" of the reconnect back-off
    std::chrono::milliseconds closeGrace{1000};   // how long Close lets the devices' logouts finish
};

class CZudodiVO : public CAccessCtrlPI {
public:
    // Called on the service thread each time a back-off timer is armed (seconds > 0) or an
    // entry leaves the back-off (seconds == 0).
    typedef std::function<void(int number, int seconds)> BackoffObserver;

    explicit CZudodiVO(HostSink sink, SPluginTiming timing = SPluginTiming(),
                       DeviceFactory factory = &CreateVLDevice);
    ~CZudodiVO() override;

    void Run() override;
    void Shutdown() override;
    void Wake() override;
    void GlobalInit() override;
    void GlobalCleanup() override;
    bool ApplyConfig(const std::string& text, bool fromFile) override;
    void ApplyStatus(const std::string& text) override;

    // True while Run's loop has its timers armed (from Run until the loop ends).
    bool IsRunning() const { return m_timerReady.load(); }
    // Worker ticks completed so far (readable from any thread).
    uint64_t TickCount() const { return m_ticks.load(); }
    void SetBackoffObserver(BackoffObserver observer) { m_backoffObserver = std::move(observer); }

    // One pump pass: every device gets one turn, starting at devices[first % size]. No turn
    // waits for a transport's sockets. A failing turn is logged and the others still run.
    static void PumpPass(const std::vector<std::shared_ptr<CDevice>>& devices, size_t first);

private:
    typedef boost::asio::steady_timer Timer;
    struct ReconnectEntry {
        std::shared_ptr<Timer> timer;
        std::shared_ptr<CDevice> device;
        int interval = 1;
    };

    std::weak_ptr<CZudodiVO> WeakSelf();
    bool IsClosing();
    void ArmTick(std::chrono::milliseconds delay);
    // The next pass: soon while any request is in flight (a device's work goes on a request
    // at a time, each one as soon as the one before is answered), else after a pump period.
    void ArmPump();
    bool RequestsInFlight() const;
    void OnTick(const boost::system::error_code& error);
    void DrainQueue(bool& handledActions);
    void GiveDevicesTheirTurn();
    void PruneReconnects();
    void ShutdownSteps();
    void OnPump(const boost::system::error_code& error);
    void StartReconnect(const std::shared_ptr<CDevice>& device);
    void ArmBackoff(int number, ReconnectEntry& entry, int seconds);
    void OnBackoff(const boost::system::error_code& error, int number,
                   const std::weak_ptr<Timer>& timer);
    void DropReconnect(std::map<int, ReconnectEntry>::iterator it);
    void OnClose();
    void ApplyLastDocuments();
    // Pumps the retired devices and lets go of those that are done; true while any is left.
    bool PumpRetired();

    SPluginTiming m_timing;
    // Destroyed explicitly in the destructor, timers before the loop they belong to.
    std::map<int, ReconnectEntry> m_reconnect;
    std::shared_ptr<boost::asio::io_context> m_service;
    std::shared_ptr<Timer> m_tickTimer;
    std::shared_ptr<Timer> m_transportTimer;
    bool m_closing = true;  // guarded by m_lock
    bool m_inTick = false;  // service thread
    // Set by Shutdown at once: a tick that runs after it but before the close handler (its
    // wait expired or was cancelled by a wake-up first) must do no work either.
    std::atomic<bool> m_closeRequested{false};
    std::atomic<bool> m_ran{false};
    std::atomic<bool> m_timerReady{false};
    std::atomic<bool> m_wakePosted{false};
    std::atomic<uint64_t> m_ticks{0};
    size_t m_pumpFirst = 0;  // service thread: the device the next pump pass starts with
    std::chrono::steady_clock::time_point m_drainUntil;  // closing: the end of the logouts' grace
    BackoffObserver m_backoffObserver;
};

}  // namespace qv
