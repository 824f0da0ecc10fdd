#include "host/plugin_loader.h"

#include <dlfcn.h>

namespace replay {

bool loadPlugin(const std::string& path, LoadedPlugin& plugin, std::string& error) {
    plugin.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin.handle == nullptr) {
        error = path + ": cannot load the plug-in: " + dlerror();
        return false;
    }
    for (const PluginExport& e : kPluginExports) {
        void* address = dlsym(plugin.handle, e.name);
        if (address == nullptr) {
            error = path + ": the plug-in lacks the export " + e.name;
            unloadPlugin(plugin);
            return false;
        }
        e.assign(plugin.functions, address);
    }
    return true;
}

void unloadPlugin(LoadedPlugin& plugin) {
    if (plugin.handle != nullptr) dlclose(plugin.handle);
    plugin.handle = nullptr;
    plugin.functions = PluginFunctions();
}

}  // namespace replay
