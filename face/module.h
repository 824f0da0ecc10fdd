// The module's instance handle and its entry point.
#pragma once

#include "platform/win32.h"

// Stored when the module is attached to the process; the dialogs are created
// from the module's own resources with it.
extern HINSTANCE g_module;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
