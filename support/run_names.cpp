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
    // Case-folded stem + extension -> directory -> the files there. Many
    // data sets share one SOP Instance UID: a save looks up only those that
    // may hold its bytes.
    struct Files {
        std::multimap<uint64_t, std::string> unhashed;  // by size
        std::multimap<std::pair<uint64_t, uint64_t>, std::string> hashed;  // by (size, hash)
    };
    std::map<std::string, std::map<std::string, Files>> files;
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
    Registry::Files& files = registry().files[folded(stem + extension)][file.directory];
    // A multimap keeps equal keys in the order they were inserted: oldest first.
    if (file.hashed)
        files.hashed.emplace(std::make_pair(file.size, file.hash), file.name);
    else
        files.unhashed.emplace(file.size, file.name);
}

namespace {

Registry::Files* filesIn(const std::string& stem, const std::string& extension, const std::string& directory) {
    const auto named = registry().files.find(folded(stem + extension));
    if (named == registry().files.end()) return nullptr;
    const auto inDirectory = named->second.find(directory);
    return inDirectory == named->second.end() ? nullptr : &inDirectory->second;
}

}  // namespace

EarlierRunFiles earlierRunFiles(const std::string& stem, const std::string& extension, const std::string& directory,
                                uint64_t size) {
    std::lock_guard<std::mutex> hold(g_lock);
    EarlierRunFiles earlier;
    Registry::Files* files = filesIn(stem, extension, directory);
    if (files == nullptr) return earlier;
    earlier.any = !files->unhashed.empty() || !files->hashed.empty();
    const auto same = files->unhashed.equal_range(size);
    const auto hashed = files->hashed.lower_bound(std::make_pair(size, uint64_t{0}));
    earlier.ofSize = same.first != same.second || (hashed != files->hashed.end() && hashed->first.first == size);
    for (auto it = same.first; it != same.second; ++it) earlier.unhashedOfSize.push_back(it->second);
    files->unhashed.erase(same.first, same.second);
    return earlier;
}

std::vector<std::string> sameSizeAndHash(const std::string& stem, const std::string& extension,
                                         const std::string& directory, uint64_t size, uint64_t hash) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> names;
    Registry::Files* files = filesIn(stem, extension, directory);
    if (files == nullptr) return names;
    const auto same = files->hashed.equal_range(std::make_pair(size, hash));
    for (auto it = same.first; it != same.second && names.size() < kMaxSameSizeAndHash; ++it)
        names.push_back(it->second);
    return names;
}

void forgetNamesInRun() {
    std::lock_guard<std::mutex> hold(g_lock);
    registry().used.clear();
    registry().nextSuffix.clear();
    registry().files.clear();
}
