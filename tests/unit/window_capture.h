// Test helper: a retaining edit control made the logger's target, as the
// host's window is after setHwnd (threshold 2).
#pragma once

#include "account/logger.h"
#include "platform/host_api.h"
#include "platform/win32.h"

#include <string>

class WindowCapture {
public:
    WindowCapture() : m_window(trawlex_host::create_edit_control(true)) {
        theLogger().setThreshold(2);
        theLogger().setOutput(cLogger::Window, m_window);
    }
    ~WindowCapture() {
        theLogger().setOutput(cLogger::Off, nullptr);
        trawlex_host::destroy_window(m_window);
    }
    std::string text() const {
        size_t n = 0;
        const char* t = trawlex_host::edit_text(m_window, &n);
        return std::string(t, n);
    }
    HWND handle() const { return m_window; }

private:
    HWND m_window;
};
