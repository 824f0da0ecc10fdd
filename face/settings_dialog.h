// The settings dialog: a modeless dialog in which the user picks the recording
// options. It lives on the thread that opened it, whose message loop runs it.
#pragma once

#include "platform/win32.h"

// The open settings dialog, or null.
extern HWND g_settingsDialog;

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Opens the dialog, or shows the one already open.
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_setting();
