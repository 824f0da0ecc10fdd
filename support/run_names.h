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
// known by the size of its content and, once a later file of that size came
// for the same name, its hash: most names are used once, and their files are
// never read back to be hashed.
struct RunFile {
    std::string name;
    // The working directory it was put in: the host may change it during a run.
    std::string directory;
    uint64_t size;
    bool hashed;
    uint64_t hash;
};
void rememberRunFile(const std::string& stem, const std::string& extension, const RunFile& file);
// Of the files remembered for stem + extension in directory: whether there is
// any, whether any is of the given size, and the names of those of that size
// not hashed yet, which it forgets. The caller hashes each and files it again
// with rememberRunFile, hashed or not.
struct EarlierRunFiles {
    bool any = false;
    bool ofSize = false;
    std::vector<std::string> unhashedOfSize;
};
EarlierRunFiles earlierRunFiles(const std::string& stem, const std::string& extension, const std::string& directory,
                                uint64_t size);
// The names of the oldest kMaxSameSizeAndHash hashed files of the given size
// and hash. The cost does not grow with the files remembered: files of one
// size and hash that differ are hash collisions, which a sender could pile up.
constexpr size_t kMaxSameSizeAndHash = 8;
std::vector<std::string> sameSizeAndHash(const std::string& stem, const std::string& extension,
                                         const std::string& directory, uint64_t size, uint64_t hash);

// Forgets every name handed out and every file remembered (a fresh run, for tests).
void forgetNamesInRun();
