// File names handed out in this run of the plug-in. Several outputs (association
// logs, film-print images, data sets without a UID) would reuse a fixed name
// and overwrite an earlier file of the same run; these give the first use the
// plain name and later ones _2, _3 ... before the extension. Names compare
// without regard to ASCII case, as they do on a Windows file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// stem + extension the first time in this run, then stem_2 + extension, ...
std::string uniqueNameInRun(const std::string& stem, const std::string& extension);

// A file this run put in place under a name handed out for stem + extension,
// known by the size and hash of its content.
struct RunFile {
    std::string name;
    // The working directory it was put in: the host may change it during a run.
    std::string directory;
    uint64_t size;
    uint64_t hash;
};
void rememberRunFile(const std::string& stem, const std::string& extension, const RunFile& file);
// Of the files remembered for stem + extension in directory: whether there is
// any, and the names of the oldest kMaxSameSizeAndHash of the given size and
// hash. Neither cost grows with the files remembered: files of one size and
// hash that differ are hash collisions, which a sender could pile up.
constexpr size_t kMaxSameSizeAndHash = 8;
struct EarlierRunFiles {
    bool any = false;
    std::vector<std::string> sameSizeAndHash;
};
EarlierRunFiles earlierRunFiles(const std::string& stem, const std::string& extension, const std::string& directory,
                                uint64_t size, uint64_t hash);

// Forgets every name handed out and every file remembered (a fresh run, for tests).
void forgetNamesInRun();
