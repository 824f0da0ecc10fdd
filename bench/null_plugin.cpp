// A plug-in that takes every packet and does nothing with it: replayed against
// the real one, it measures what reading the capture and building the packet
// records cost the host alone. Built with TRAWLEX_NULL_COPIES it also copies
// every payload once, as the real plug-in must: with a capture read through a
// memory map, that first touch of the bytes is where reading them costs.
#include "platform/win32.h"

#include <cstdint>
#include <cstring>

namespace {
const char kDescription[] = "null plug-in";
volatile uint32_t g_packets = 0;
#ifdef TRAWLEX_NULL_COPIES
uint8_t g_copy[1 << 18];
#endif
}  // namespace

TRAWLEX_EXPORT const char* WINAPI Trawlex_PlugIn_getDesc() { return kDescription; }
TRAWLEX_EXPORT int32_t WINAPI Trawlex_PlugIn_setHwnd(HWND) { return 0; }
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_setting() {}
TRAWLEX_EXPORT uint8_t WINAPI Trawlex_PlugIn_init(uint32_t) { return 1; }
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onDataEx(const void*, const void* payload, int32_t length, uint32_t) {
    g_packets = g_packets + 1;
#ifdef TRAWLEX_NULL_COPIES
    if (payload != nullptr && length > 0 && static_cast<size_t>(length) <= sizeof g_copy) {
        std::memcpy(g_copy, payload, static_cast<size_t>(length));
        g_packets = g_packets + g_copy[0];
    }
#else
    (void)payload;
    (void)length;
#endif
}
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onData(const void* packet, const void* payload, int32_t length) {
    Trawlex_PlugIn_onDataEx(packet, payload, length, 0);
}
