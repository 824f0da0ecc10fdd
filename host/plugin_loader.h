// Loads the plug-in module and finds its six exports by name.
#pragma once

#include "host/plugin_abi.h"

#include <string>

namespace replay {

struct LoadedPlugin {
    void* handle = nullptr;
    PluginFunctions functions;
};

// False with a one-line reason (the path and what is missing) in error.
bool loadPlugin(const std::string& path, LoadedPlugin& plugin, std::string& error);
// Unloading runs the plug-in's destructors, which close its log files.
void unloadPlugin(LoadedPlugin& plugin);

}  // namespace replay
