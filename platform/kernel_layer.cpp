// Kernel and Winsock parts of our Win32 layer: command line, environment,
// debugger output, local and system time, the working directory, critical sections and byte-order conversions.
#include "platform/win32.h"
#include "platform/host_api.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

std::mutex g_layer_lock;

std::string& command_line_text() {
    static std::string text = [] {
        std::string joined;
        if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
            std::string raw;
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) raw.append(chunk, n);
            std::fclose(f);
            size_t start = 0;
            while (start < raw.size()) {
                size_t end = raw.find('\0', start);
                if (end == std::string::npos) end = raw.size();
                if (!joined.empty()) joined += ' ';
                joined.append(raw, start, end - start);
                start = end + 1;
            }
        }
        return joined;
    }();
    return text;
}

struct ClockState {
    bool fixed = false;
    int64_t seconds = 0;
    int32_t microseconds = 0;
};
ClockState g_clock;

trawlex_host::TextSink g_debug_sink = nullptr;
void* g_debug_context = nullptr;

bool host_is_little_endian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

}  // namespace

LPSTR GetCommandLineA() {
    std::lock_guard<std::mutex> hold(g_layer_lock);
    return &command_line_text()[0];
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (name == nullptr) return 0;
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    const size_t length = std::strlen(value);
    // As on Windows: too small a buffer gets the size needed, NUL included.
    if (buffer == nullptr || length + 1 > size) return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, value, length + 1);
    return static_cast<DWORD>(length);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    std::string path(256, '\0');
    while (getcwd(&path[0], path.size()) == nullptr) {
        if (errno != ERANGE || path.size() > (1u << 20)) return 0;
        path.resize(path.size() * 2);
    }
    const size_t length = std::strlen(path.c_str());
    // As on Windows: too small a buffer gets the size needed, NUL included.
    if (buffer == nullptr || length + 1 > size) return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, path.c_str(), length + 1);
    return static_cast<DWORD>(length);
}

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) return;
    trawlex_host::TextSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> hold(g_layer_lock);
        sink = g_debug_sink;
        context = g_debug_context;
    }
    if (sink != nullptr) {
        sink(context, text, std::strlen(text));
    } else {
        std::fputs(text, stderr);
    }
}

namespace {

// The host's clock: the capture time it set, or the wall clock.
void readClock(int64_t& seconds, int32_t& micros) {
    std::lock_guard<std::mutex> hold(g_layer_lock);
    if (g_clock.fixed) {
        seconds = g_clock.seconds;
        micros = g_clock.microseconds;
    } else {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        seconds = now.tv_sec;
        micros = static_cast<int32_t>(now.tv_nsec / 1000);
    }
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* out) {
    if (out == nullptr) return;
    int64_t seconds;
    int32_t micros;
    readClock(seconds, micros);
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    const int64_t sinceEpoch = seconds + kSecondsFrom1601To1970;
    const uint64_t ticks =
        sinceEpoch < 0 ? 0 : static_cast<uint64_t>(sinceEpoch) * 10000000u + static_cast<uint64_t>(micros) * 10u;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

void GetLocalTime(SYSTEMTIME* out) {
    if (out == nullptr) return;
    int64_t seconds;
    int32_t micros;
    readClock(seconds, micros);
    time_t t = static_cast<time_t>(seconds);
    // The plug-in asks for the time of every packet, and most packets fall in
    // the second before: each thread keeps the last second it converted, with
    // the TZ it was converted under (a TZ too long for the copy is not kept).
    struct LastSecond {
        bool valid;
        bool converted;
        bool tzUnset;
        int64_t seconds;
        char tz[64];
        tm local;
    };
    static thread_local LastSecond last = {};
    const char* tz = std::getenv("TZ");
    const size_t tzLength = tz != nullptr ? std::strlen(tz) : 0;
    const bool sameZone = tz == nullptr ? last.tzUnset : !last.tzUnset && std::strcmp(last.tz, tz) == 0;
    if (!last.valid || last.seconds != seconds || !sameZone) {
        last.converted = static_cast<int64_t>(t) == seconds && localtime_r(&t, &last.local) != nullptr;
        last.seconds = seconds;
        last.tzUnset = tz == nullptr;
        last.valid = tz == nullptr || tzLength < sizeof last.tz;
        if (tz != nullptr && last.valid) std::memcpy(last.tz, tz, tzLength + 1);
    }
    const tm local = last.local;
    // A time the C library cannot convert, or one outside the years a
    // SYSTEMTIME holds (1601 to 30827), reads as 1970-01-01 00:00:00.000.
    if (!last.converted || local.tm_year < 1601 - 1900 || local.tm_year > 30827 - 1900) {
        *out = SYSTEMTIME{1970, 1, 4, 1, 0, 0, 0, 0};
        return;
    }
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    out->wSecond = static_cast<WORD>(local.tm_sec);
    out->wMilliseconds = static_cast<WORD>(micros / 1000);
}

// Windows critical sections may be entered again by the thread that holds them.
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    if (cs != nullptr) cs->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (cs == nullptr) return;
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

uint16_t ntohs(uint16_t v) {
    return host_is_little_endian() ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
}

uint32_t ntohl(uint32_t v) {
    return host_is_little_endian()
               ? ((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24))
               : v;
}

uint16_t htons(uint16_t v) { return ntohs(v); }
uint32_t htonl(uint32_t v) { return ntohl(v); }

char* inet_ntoa(in_addr address) {
    // One buffer per thread, as Winsock keeps it.
    static thread_local char text[16];
    uint8_t bytes[4];
    std::memcpy(bytes, &address.s_addr, 4);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

namespace trawlex_host {

void set_command_line(const char* text) {
    std::lock_guard<std::mutex> hold(g_layer_lock);
    command_line_text() = text != nullptr ? text : "";
}

const char* command_line() { return GetCommandLineA(); }

void set_clock(int64_t seconds, int32_t microseconds) {
    std::lock_guard<std::mutex> hold(g_layer_lock);
    g_clock.fixed = true;
    g_clock.seconds = seconds;
    g_clock.microseconds = microseconds;
}

void use_wall_clock() {
    std::lock_guard<std::mutex> hold(g_layer_lock);
    g_clock.fixed = false;
}

void set_debug_sink(TextSink sink, void* context) {
    std::lock_guard<std::mutex> hold(g_layer_lock);
    g_debug_sink = sink;
    g_debug_context = context;
}

}  // namespace trawlex_host
