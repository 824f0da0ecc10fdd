// The layer's window objects. Every HWND the layer hands out points at one of
// these; handles are checked against the live set before use, as Windows does.
#pragma once

#include "platform/host_api.h"
#include "platform/win32.h"

#include <functional>
#include <string>
#include <thread>

struct HWND__ {
    enum Kind { Edit, Dialog, Control };
    explicit HWND__(Kind k) : kind(k) {}
    virtual ~HWND__() = default;
    // Handles a message the generic dispatcher does not; returns the result.
    virtual LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) { return 0; }
    virtual int text_length() const { return 0; }
    Kind kind;
    // The thread that created the window and runs its messages. A window
    // without an owner (the host's edit control) is used from any thread.
    std::thread::id owner;
    bool owned() const { return owner != std::thread::id(); }
    // Messages being handled now; a window destroyed meanwhile is freed when
    // the outermost of them returns, so no handler runs on a freed object.
    int dispatch_depth = 0;
    bool destroyed = false;
};

namespace trawlex_layer {

// Enters a window into the live set / removes it; live() answers whether a handle is valid.
void register_window(HWND__* window);
void unregister_window(HWND__* window);
bool live(HWND window);
// Whether the handle is live and, if so, the thread that owns it.
bool owner_of(HWND window, std::thread::id* owner);

// Runs the window's handler on the calling thread, which must own the window
// (or the window has no owner), keeping the object alive meanwhile.
LRESULT dispatch(HWND__* window, UINT message, WPARAM wparam, LPARAM lparam);
// Unregisters the window and frees it once no handler of it is running.
void release(HWND__* window);

// Runs work for the window on its owner thread: directly when that is the
// calling thread or the window has no owner, otherwise handed to the owner's
// message loop while the caller waits (and meanwhile takes messages sent to
// its own windows). Returns 0 without running it when the window dies first
// or its thread has ended.
LRESULT on_owner_thread(HWND window, const std::function<LRESULT()>& work);

// Makes the calling thread's message queue when it has none; the thread's
// windows are destroyed when it ends.
void ensure_thread_queue();
// Destroys the calling thread's dialogs (its queue is going with it).
void destroy_thread_windows();
// The dialog a live control belongs to; null for anything else.
HWND control_parent(HWND window);

}  // namespace trawlex_layer
