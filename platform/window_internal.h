// The layer's window objects. Every HWND the layer hands out points at one of
// these; handles are checked against the live set before use, as Windows does.
#pragma once

#include "platform/host_api.h"
#include "platform/win32.h"

#include <string>

struct HWND__ {
    enum Kind { Edit, Dialog, Control };
    explicit HWND__(Kind k) : kind(k) {}
    virtual ~HWND__() = default;
    // Handles a message the generic dispatcher does not; returns the result.
    virtual LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) { return 0; }
    virtual int text_length() const { return 0; }
    Kind kind;
};

namespace trawlex_layer {

// Enters a window into the live set / removes it; live() answers whether a handle is valid.
void register_window(HWND__* window);
void unregister_window(HWND__* window);
bool live(HWND window);

}  // namespace trawlex_layer
