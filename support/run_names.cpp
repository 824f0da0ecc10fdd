#include "support/run_names.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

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
    // Case-folded stem + extension -> directory -> (size, hash) -> names.
    // Many data sets share one SOP Instance UID: a save looks up only those
    // that may hold its bytes.
    typedef std::multimap<std::pair<uint64_t, uint64_t>, std::string> ByContent;
    std::map<std::string, std::map<std::string, ByContent>> files;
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
    // A multimap keeps equal keys in the order they were inserted: oldest first.
    registry().files[folded(stem + extension)][file.directory].emplace(std::make_pair(file.size, file.hash), file.name);
}

EarlierRunFiles earlierRunFiles(const std::string& stem, const std::string& extension, const std::string& directory,
                                uint64_t size, uint64_t hash) {
    std::lock_guard<std::mutex> hold(g_lock);
    EarlierRunFiles earlier;
    const auto named = registry().files.find(folded(stem + extension));
    if (named == registry().files.end()) return earlier;
    const auto inDirectory = named->second.find(directory);
    if (inDirectory == named->second.end()) return earlier;
    earlier.any = !inDirectory->second.empty();
    const auto same = inDirectory->second.equal_range(std::make_pair(size, hash));
    for (auto it = same.first; it != same.second && earlier.sameSizeAndHash.size() < kMaxSameSizeAndHash; ++it)
        earlier.sameSizeAndHash.push_back(it->second);
    return earlier;
}

void forgetNamesInRun() {
    std::lock_guard<std::mutex> hold(g_lock);
    registry().used.clear();
    registry().nextSuffix.clear();
    registry().files.clear();
}
