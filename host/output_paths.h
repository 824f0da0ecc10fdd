// The host's outputs are made ready before anything is replayed, as tcpdump
// opens its -w file first: a directory that cannot take files or a file that
// cannot be written stops the run at once, not after a whole capture. Each
// check gives a one-line reason naming the path.
#pragma once

#include <string>

namespace replay {

// Makes path and the directories above it; false with "PATH: cannot be made:
// REASON" or "PATH: not a directory".
bool makeDirectories(const std::string& path, std::string& error);

// That a file can really be created in dir (permission bits do not tell for
// root, nor for a read-only mount or /proc): a probe file is made and removed.
// False with "DIR: cannot create files there: REASON".
bool canCreateFiles(const std::string& dir, std::string& error);

// Opens path for writing, creating it if missing (its content is left as it
// is), and closes it again. False with "PATH: REASON".
bool canWriteFile(const std::string& path, std::string& error);

}  // namespace replay
