// What the replay host needs of our Win32 layer beyond the Win32 names: making
// the edit control it hands the plug-in, watching text arrive in it, setting
// the process command line, the local clock and the debugger sink that the
// plug-in sees, and using the plug-in's dialogs as a user would. Linux only; self-contained so that host sources can mix it with
// system networking headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Called with the name of every file CreateFileA creates and every name
// MoveFileExA puts a file at (the host's --jobs keeps where its workers' files came from).
TRAWLEX_HOST_API void set_file_observer(TextSink sink, void* context);

// How many message boxes MessageBoxA has answered since the process started.
TRAWLEX_HOST_API uint32_t message_box_count();

// ---- dialogs, as the user sees and uses them ----
// Call these on the thread that opened the dialog (the one that called the
// plug-in's settings export); from another thread they wait for that thread's
// message loop.

enum class ControlKind { PushButton, DefaultPushButton, CheckBox, GroupBox, Static, Other };

struct ControlInfo {
    int id;  // -1 for a control without one
    ControlKind kind;
    bool checked;
    bool enabled;
    int x, y, width, height;  // dialog units
};

// The open dialog made from the given dialog resource (the newest, if several
// modules made one), or null.
TRAWLEX_HOST_API HWND__* find_dialog(int resource_id);
TRAWLEX_HOST_API bool is_window_visible(HWND__* window);
TRAWLEX_HOST_API bool is_topmost(HWND__* dialog);
// The dialog's controls in the order of its resource.
TRAWLEX_HOST_API std::vector<HWND__*> dialog_controls(HWND__* dialog);
TRAWLEX_HOST_API HWND__* dialog_control(HWND__* dialog, int id);
TRAWLEX_HOST_API bool control_info(HWND__* control, ControlInfo* info);
// A window's text as the module wrote it (its code page, e.g. GBK).
TRAWLEX_HOST_API std::string window_text(HWND__* window);
// A mouse click on the control: a check box toggles, a button reports its ID to
// the dialog. False when the control is gone, disabled or its dialog hidden.
TRAWLEX_HOST_API bool click(HWND__* control);
// The close button of the dialog's caption. False when the dialog is hidden or has none.
TRAWLEX_HOST_API bool close_dialog(HWND__* dialog);
// Takes every message waiting for the calling thread through a dialog-aware
// message loop; returns how many were dispatched. A quit request stays queued.
TRAWLEX_HOST_API size_t pump_messages();

}  // namespace trawlex_host
