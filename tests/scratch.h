// The tests' one way to a directory of their own: a fresh one under /tmp,
// named after tag. A test that cannot have one stops the run rather than
// write where other tests do.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

inline std::string scratchDirectory(const std::string& tag) {
    std::string tmpl = "/tmp/trawlex_" + tag + "_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        std::fprintf(stderr, "%s: cannot make a scratch directory: %s\n", tmpl.c_str(), std::strerror(errno));
        std::abort();
    }
    return tmpl;
}
