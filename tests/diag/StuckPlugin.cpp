// A plug-in library whose loop never ends: IOCTL code 1 keeps running its own code (it wakes
// every 100 microseconds) and Close does not stop it. The harness's short runs must then leave
// with status 3 without unmapping the library under that thread. Thread: the host's; IOCTL
// code 1 on the loop thread.
#include <stdint.h>
#include <string.h>
#include <time.h>

#define QV_ENTRY extern "C" __attribute__((visibility("default")))

namespace {
volatile uint64_t g_wakes = 0;
}

QV_ENTRY int Load(void*, void*) { return 0; }
QV_ENTRY int Unload(void*, void*) { return 0; }
QV_ENTRY int Open(void*, void*) { return 0; }
QV_ENTRY int Close(void*, void*) { return 0; }
QV_ENTRY int Read(void*, void*) { return 0; }
QV_ENTRY int Write(void*, void*) { return 0; }
QV_ENTRY int Seek(void*, void*) { return 0; }

QV_ENTRY int IOCTL(void* request, void*) {
    uint32_t code = 0;
    memcpy(&code, static_cast<const char*>(request) + 0x08, sizeof code);
    if (code != 1) return 0;
    for (;;) {
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
        g_wakes = g_wakes + 1;
    }
}
