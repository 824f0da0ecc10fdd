// A plug-in that takes every packet and does nothing with it: replayed against
// the real one, it measures what reading the capture and building the packet
// records cost the host alone.
#include "platform/win32.h"

#include <cstdint>

namespace {
const char kDescription[] = "null plug-in";
volatile uint32_t g_packets = 0;
}  // namespace

TRAWLEX_EXPORT const char* WINAPI Trawlex_PlugIn_getDesc() { return kDescription; }
TRAWLEX_EXPORT int32_t WINAPI Trawlex_PlugIn_setHwnd(HWND) { return 0; }
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_setting() {}
TRAWLEX_EXPORT uint8_t WINAPI Trawlex_PlugIn_init(uint32_t) { return 1; }
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onDataEx(const void*, const void*, int32_t, uint32_t) {
    g_packets = g_packets + 1;
}
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onData(const void* packet, const void* payload, int32_t length) {
    Trawlex_PlugIn_onDataEx(packet, payload, length, 0);
}
