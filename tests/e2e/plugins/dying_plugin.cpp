// A plug-in for the host's tests: it writes one line per packet to its window
// ("packet N", N the packet index) and, on the packet whose index
// TRAWLEX_TEST_DIE_AT names, kills its own process as a crash would.
#include "platform/win32.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
const char kDescription[] = "dying plug-in";
HWND g_window = nullptr;
}  // namespace

TRAWLEX_EXPORT const char* WINAPI Trawlex_PlugIn_getDesc() { return kDescription; }
TRAWLEX_EXPORT int32_t WINAPI Trawlex_PlugIn_setHwnd(HWND window) {
    g_window = window;
    return 0;
}
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_setting() {}
TRAWLEX_EXPORT uint8_t WINAPI Trawlex_PlugIn_init(uint32_t) { return 1; }
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onDataEx(const void*, const void*, int32_t, uint32_t index) {
    const char* dieAt = std::getenv("TRAWLEX_TEST_DIE_AT");
    if (dieAt != nullptr && std::strtoul(dieAt, nullptr, 10) == index) raise(SIGKILL);
    char line[32];
    std::snprintf(line, sizeof line, "packet %u\r\n", index);
    if (g_window != nullptr) SendMessageA(g_window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
}
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onData(const void* packet, const void* payload, int32_t length) {
    Trawlex_PlugIn_onDataEx(packet, payload, length, 0);
}
