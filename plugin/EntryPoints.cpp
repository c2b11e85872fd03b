// The eight C entry points that the host calls, and the process-wide holder of the plug-in
// object. Each entry point reads its request record, calls one operation of the plug-in and
// fills its reply record; no exception leaves this file. Thread: the host's threads (IOCTL code
// 1 lends the service thread); the holder is read and written atomically.
#if defined(__i386__)

#include <cstring>
#include <memory>

#include "host/HostLink.h"
#include "plugin/CZudodiVO.h"
#include "plugin/HostRecords.h"

// Holds the current plug-in object in an atomically swapped shared pointer and routes the host's C
// calls to it. Load installs a new object, Unload takes it out and cleans it up, and the calls
// between borrow a counted reference, so a concurrent Unload cannot destroy the object under them.
// Outcomes travel in the reply records, since every exported function returns 0 even after
// swallowing an exception.
#define QV_ENTRY extern "C" __attribute__((visibility("default")))

namespace qv {
namespace {

std::shared_ptr<CZudodiVO> g_plugin;

std::shared_ptr<CZudodiVO> Plugin() { return std::atomic_load(&g_plugin); }

// Turns one plug-in message into the host's HostMessage record and hands it over.
int SendRecord(HostCallbackFn callback, const SHostMessage& message) {
    if (!callback) return 0;  // no callback from the host: nowhere to send
    SHostMessageRecord record;
    std::memset(&record, 0, sizeof record);
    record.size = kHostMessageSize;
    record.version = kRecordVersion;
    record.length = message.length;
    record.text = message.text;
    record.pluginId = kPluginId;
    record.category = message.category;
    record.type = message.type;
    record.level = message.type == kMessageLog ? message.level : 0;
    // The result starts at 0, so a callback that leaves the reply alone counts as sent.
    SHostReplyRecord reply = {kHostReplySize, kRecordVersion, 0};
    callback(&record, &reply);
    return reply.result;
}

void FillLoadReply(const CZudodiVO& plugin, SLoadReply* reply) {
    reply->pluginId = plugin.PluginId();
    reply->word0C = 0;
    reply->word10 = 0;
    reply->typeWord2 = plugin.TypeWord2();
    reply->word18 = 0;
    reply->word1C = 0;
    reply->word20 = 0;
    reply->typeWord1 = plugin.TypeWord1();
    reply->word28 = 0;
    reply->registrationFlag = plugin.RegistrationFlag();
    reply->byte35 = 0;
    reply->byte36 = 0;
    reply->byte37 = 1;
    reply->byte38 = 0;
    reply->byte39 = 0;
    reply->word3C = 0;
}

void DoLoad(const SLoadRequest* request, SLoadReply* reply) {
    HostCallbackFn callback = request ? request->callback : nullptr;
    // The callback pointer is copied into the sink, which therefore needs nothing from the request
    // record after Load returns. Without a request the pointer is null and messages are dropped
    // with result 0.
    CAccessCtrlPI::HostSink sink = [callback](const SHostMessage& message) {
        return SendRecord(callback, message);
    };
    std::shared_ptr<CZudodiVO> plugin = std::make_shared<CZudodiVO>(sink);
    std::shared_ptr<CZudodiVO> previous = std::atomic_exchange(&g_plugin, plugin);
    SetHostLink(plugin);
    // A repeated Load replaces the old object; this reference to it is dropped only after the host
    // link has moved to the new one.
    previous.reset();
    plugin->GlobalInit();
    if (reply) FillLoadReply(*plugin, reply);
}

void DoUnload(SStatusReply08* reply) {
    // Emptying the holder first makes calls that arrive during cleanup find no plug-in.
    std::shared_ptr<CZudodiVO> plugin = std::atomic_exchange(&g_plugin, std::shared_ptr<CZudodiVO>());
    if (plugin) {
        plugin->GlobalCleanup();
        // A Load running meanwhile may have linked its own object, which must stay linked.
        if (GetHostLink() == plugin) SetHostLink(nullptr);
    }
    if (reply) reply->status = 0;
}

void DoOpen(SOpenReply* reply) {
    if (std::shared_ptr<CZudodiVO> plugin = Plugin()) {
        plugin->SendDescription();
        plugin->LoadConfigFile();
    }
    if (reply) {
        // Reported as 0 with or without a plug-in; an exception above leaves both fields
        // unwritten.
        reply->status = 0;
        reply->status2 = 0;
    }
}

void DoClose(SStatusReply08* reply) {
    // Written before Shutdown, so the status stands even if Shutdown throws.
    if (reply) reply->status = 0;
    if (std::shared_ptr<CZudodiVO> plugin = Plugin()) plugin->Shutdown();
}

void DoWrite(const SWriteRequest* request, SWriteReply* reply) {
    std::shared_ptr<CZudodiVO> plugin = Plugin();
    if (!request || request->refuse != 0 || !plugin) {
        if (reply) reply->status = -1;
        return;
    }
    if (reply) reply->status = 0;
    // Only bits 16 to 27 are compared: 0x12345678 masks to 0x02340000, which matches a PluginId of
    // exactly that value. Such a message is answered with 0 but not acted on, so the plug-in does
    // not react to its own output.
    if ((request->messageId & kOwnerIdMask) == plugin->PluginId()) return;  // our own message
    plugin->PostActions(request->text, request->length);
}

void DoIoctl(const SIoctlRequest* request, SIoctlReply* reply) {
    if (!request) {
        if (reply) reply->status = -1;
        return;
    }
    std::shared_ptr<CZudodiVO> plugin = Plugin();
    switch (request->code) {
    case 1:
        // Occupies the calling host thread until Run returns; the reply stays untouched for this
        // code.
        if (plugin) plugin->Run();
        return;
    case 2:
        if (!plugin) {
            if (reply) reply->status = -1;
            return;
        }
        plugin->PostConfig(request->text, request->length);
        // Set after PostConfig, so a throw there leaves the status as the host had it.
        if (reply) reply->status = 0;
        return;
    default:
        if (reply) reply->status = -1;
        return;
    }
}

}  // namespace
}  // namespace qv

using namespace qv;

QV_ENTRY int Load(void* request, void* reply) {
    try {
        DoLoad(static_cast<const SLoadRequest*>(request), static_cast<SLoadReply*>(reply));
    } catch (...) {
    }
    return 0;
}

QV_ENTRY int Unload(void* request, void* reply) {
    try {
        DoUnload(static_cast<SStatusReply08*>(reply));
    } catch (...) {
    }
    return 0;
}

QV_ENTRY int Open(void* request, void* reply) {
    try {
        DoOpen(static_cast<SOpenReply*>(reply));
    } catch (...) {
    }
    return 0;
}

QV_ENTRY int Close(void* request, void* reply) {
    try {
        DoClose(static_cast<SStatusReply08*>(reply));
    } catch (...) {
    }
    return 0;
}

QV_ENTRY int Read(void* request, void* reply) {
    if (reply) static_cast<SReadReply*>(reply)->bytesRead = 0;
    return 0;
}

QV_ENTRY int Seek(void* request, void* reply) {
    // Seeking is not offered, so every call is refused.
    if (reply) static_cast<SStatusReply08*>(reply)->status = -1;
    return 0;
}

QV_ENTRY int Write(void* request, void* reply) {
    try {
        DoWrite(static_cast<const SWriteRequest*>(request), static_cast<SWriteReply*>(reply));
    } catch (...) {
    }
    return 0;
}

QV_ENTRY int IOCTL(void* request, void* reply) {
    try {
        DoIoctl(static_cast<const SIoctlRequest*>(request), static_cast<SIoctlReply*>(reply));
    } catch (...) {
    }
    return 0;
}

#endif  // __i386__
