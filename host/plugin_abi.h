// The plug-in's six exports as a host calls them: ordinal, name and type of
// each, one table for the Linux host (dlsym by name) and the Windows one (by
// ordinal, checked against the name). Portable: no system header.
#pragma once

#include <cstdint>

struct HWND__;

#if defined(_WIN32)
#define TRAWLEX_PLUGIN_CALL __stdcall
#else
#define TRAWLEX_PLUGIN_CALL
#endif

namespace replay {

typedef const char*(TRAWLEX_PLUGIN_CALL* GetDescFn)();
typedef int32_t(TRAWLEX_PLUGIN_CALL* SetHwndFn)(HWND__*);
typedef void(TRAWLEX_PLUGIN_CALL* SettingFn)();
typedef void(TRAWLEX_PLUGIN_CALL* OnDataFn)(const void*, const void*, int32_t);
typedef uint8_t(TRAWLEX_PLUGIN_CALL* InitFn)(uint32_t);
typedef void(TRAWLEX_PLUGIN_CALL* OnDataExFn)(const void*, const void*, int32_t, uint32_t);

struct PluginFunctions {
    GetDescFn getDesc = nullptr;
    SetHwndFn setHwnd = nullptr;
    SettingFn setting = nullptr;
    OnDataFn onData = nullptr;
    InitFn init = nullptr;
    OnDataExFn onDataEx = nullptr;
};

struct PluginExport {
    uint16_t ordinal;
    const char* name;
    // Stores the export's address in its slot of the table.
    void (*assign)(PluginFunctions& functions, void* address);
};

template <class Fn, Fn PluginFunctions::*Slot>
void assignExport(PluginFunctions& functions, void* address) {
    functions.*Slot = reinterpret_cast<Fn>(address);
}

inline constexpr PluginExport kPluginExports[] = {
    {1, "Trawlex_PlugIn_getDesc", assignExport<GetDescFn, &PluginFunctions::getDesc>},
    {2, "Trawlex_PlugIn_setHwnd", assignExport<SetHwndFn, &PluginFunctions::setHwnd>},
    {3, "Trawlex_PlugIn_setting", assignExport<SettingFn, &PluginFunctions::setting>},
    {4, "Trawlex_PlugIn_onData", assignExport<OnDataFn, &PluginFunctions::onData>},
    {5, "Trawlex_PlugIn_init", assignExport<InitFn, &PluginFunctions::init>},
    {6, "Trawlex_PlugIn_onDataEx", assignExport<OnDataExFn, &PluginFunctions::onDataEx>},
};

}  // namespace replay
