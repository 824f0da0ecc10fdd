#include "support/run_names.h"

#include <map>
#include <mutex>
#include <set>

namespace {

struct Registry {
    std::set<std::string> used;
    // The next suffix to try for a name already taken, so that a name handed
    // out many times costs one lookup, not a walk over every earlier suffix.
    std::map<std::string, int> nextSuffix;
};

std::mutex g_lock;
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::string uniqueNameInRun(const std::string& stem, const std::string& extension) {
    std::lock_guard<std::mutex> hold(g_lock);
    Registry& r = registry();
    const std::string plain = stem + extension;
    if (r.used.insert(plain).second) return plain;
    int& n = r.nextSuffix[plain];
    if (n < 2) n = 2;
    for (;; ++n) {
        std::string name = stem + "_" + std::to_string(n) + extension;
        if (r.used.insert(name).second) {
            ++n;
            return name;
        }
    }
}

void forgetNamesInRun() {
    std::lock_guard<std::mutex> hold(g_lock);
    registry().used.clear();
    registry().nextSuffix.clear();
}
