// What the replay host needs of our Win32 layer beyond the Win32 names: making
// the edit control it hands the plug-in, watching text arrive in it, and setting
// the process command line, the local clock and the debugger sink that the
// plug-in sees. Linux only; self-contained so that host sources can mix it with
// system networking headers.
#pragma once

#include <cstddef>
#include <cstdint>

#define TRAWLEX_HOST_API __attribute__((visibility("default")))

struct HWND__;

namespace trawlex_host {

typedef void (*TextSink)(void* context, const char* bytes, size_t length);

// A multi-line edit control. With retain_text false the control keeps only its
// length, so that replaying a large capture does not hold the whole account in
// memory; appends at the end behave exactly as with the text kept.
TRAWLEX_HOST_API HWND__* create_edit_control(bool retain_text);
TRAWLEX_HOST_API void destroy_window(HWND__* window);
// Called with every text inserted into the control, as it is inserted.
TRAWLEX_HOST_API void set_edit_observer(HWND__* window, TextSink sink, void* context);
// The control's text (empty when it does not retain text).
TRAWLEX_HOST_API const char* edit_text(HWND__* window, size_t* length);

// The text GetCommandLineA returns; by default this process's arguments joined by spaces.
TRAWLEX_HOST_API void set_command_line(const char* text);
TRAWLEX_HOST_API const char* command_line();

// Local time seen by GetLocalTime: the given instant (seconds and microseconds
// since the epoch, shown in the TZ time zone) instead of the wall clock.
TRAWLEX_HOST_API void set_clock(int64_t seconds, int32_t microseconds);
TRAWLEX_HOST_API void use_wall_clock();

// Where OutputDebugStringA goes; null restores the default (standard error).
TRAWLEX_HOST_API void set_debug_sink(TextSink sink, void* context);

// How many message boxes MessageBoxA has answered since the process started.
TRAWLEX_HOST_API uint32_t message_box_count();

}  // namespace trawlex_host
