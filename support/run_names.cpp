#include "support/run_names.h"

#include <mutex>
#include <set>

namespace {
std::mutex g_lock;
std::set<std::string>& used() {
    static std::set<std::string> names;
    return names;
}
}  // namespace

std::string uniqueNameInRun(const std::string& stem, const std::string& extension) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::string name = stem + extension;
    for (int n = 2; used().count(name) != 0; ++n) name = stem + "_" + std::to_string(n) + extension;
    used().insert(name);
    return name;
}

void forgetNamesInRun() {
    std::lock_guard<std::mutex> hold(g_lock);
    used().clear();
}
