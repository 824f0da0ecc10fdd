#include "face/module.h"

HINSTANCE g_module = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

TRAWLEX_DLL_ENTRY(DllMain)
