#include "support/run_names.h"

#include <map>
#include <mutex>
#include <set>

namespace {

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Registry {
    // Case-folded names.
    std::set<std::string> used;
    // The next suffix to try for a name already taken, so that a name handed
    // out many times costs one lookup, not a walk over every earlier suffix.
    std::map<std::string, int> nextSuffix;
    std::map<std::string, std::vector<RunFile>> files;
};

std::mutex g_lock;
Registry& registry() {
    // Never destroyed: a log may still be opened while the module unloads.
    static Registry* const r = new Registry;
    return *r;
}

}  // namespace

std::string uniqueNameInRun(const std::string& stem, const std::string& extension) {
    std::lock_guard<std::mutex> hold(g_lock);
    Registry& r = registry();
    const std::string plain = stem + extension;
    const std::string key = folded(plain);
    if (r.used.insert(key).second) return plain;
    int& n = r.nextSuffix[key];
    if (n < 2) n = 2;
    for (;; ++n) {
        std::string name = stem + "_" + std::to_string(n) + extension;
        if (r.used.insert(folded(name)).second) {
            ++n;
            return name;
        }
    }
}

void rememberRunFile(const std::string& stem, const std::string& extension, const RunFile& file) {
    std::lock_guard<std::mutex> hold(g_lock);
    registry().files[folded(stem + extension)].push_back(file);
}

std::vector<RunFile> runFiles(const std::string& stem, const std::string& extension) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = registry().files.find(folded(stem + extension));
    return it != registry().files.end() ? it->second : std::vector<RunFile>();
}

void forgetNamesInRun() {
    std::lock_guard<std::mutex> hold(g_lock);
    registry().used.clear();
    registry().nextSuffix.clear();
    registry().files.clear();
}
