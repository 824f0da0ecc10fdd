#include "face/module.h"

#include "face/exports.h"

HINSTANCE g_module = nullptr;

// reserved is not null at detach when the process is exiting (not FreeLibrary).
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    if (reason == DLL_PROCESS_DETACH) endModule(reserved != nullptr);
    return TRUE;
}

TRAWLEX_DLL_ENTRY(DllMain)
