// Runs the real replay host as a user would and collects what it printed.
#pragma once

#include "tests/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct RunResult {
    int status = -1;
    std::string out, err;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a shell command line writes on standard output.
inline std::string commandOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string replayBinary() { return std::string(TRAWLEX_BIN_DIR) + "/trawlex-replay"; }
inline std::string captureFile(const std::string& name) {
    return std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/" + name;
}

// Runs "PROGRAM ARGS" in DIR with TZ=UTC, standard input from /dev/null; its
// output is kept in DIR/run.stdout and DIR/run.stderr.
inline RunResult runIn(const std::string& dir, const std::string& program, const std::string& args,
                       const std::string& env = "") {
    const std::string cmd = "cd " + dir + " && TZ=UTC " + env + " " + program + " " + args + " >" + dir +
                            "/run.stdout 2>" + dir + "/run.stderr </dev/null";
    RunResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readWholeFile(dir + "/run.stdout");
    r.err = readWholeFile(dir + "/run.stderr");
    return r;
}

// Runs "trawlex-replay ARGS" in a scratch directory.
inline RunResult replay(const std::string& args, const std::string& env = "") {
    return runIn(scratchDirectory("run"), replayBinary(), args, env);
}

// Runs a shell command line with TZ=UTC in a fresh directory; REPLAY in it
// stands for the host binary. Its standard output and error are collected.
inline RunResult runShell(const std::string& commandLine) {
    const std::string dir = scratchDirectory("shell");
    std::ofstream(dir + "/run.sh") << "REPLAY='" << replayBinary() << "'\n" << commandLine << "\n";
    return runIn(dir, "bash", "run.sh");
}

// Why the locale (as "de_DE.UTF-8") cannot be used here; empty when it can.
// One missing is generated with localedef when the tests run as root, one
// generation at a time.
inline std::string localeUnavailable(const std::string& language, const std::string& charmap) {
    const std::string name = language + "." + charmap;
    const std::string listed = "locale -a 2>/dev/null | sed 's/utf8$/UTF-8/I' | grep -qix '" + name + "'";
    if (std::system(listed.c_str()) == 0) return "";
    if (geteuid() != 0) return name + " is not installed and only root can generate it (localedef)";
    const std::string generate = "flock /tmp/trawlex_localedef.lock sh -c \"" + listed + " || localedef -i " + language +
                                 " -f " + charmap + " " + name + "\" >/dev/null 2>&1";
    if (std::system(generate.c_str()) != 0 || std::system(listed.c_str()) != 0)
        return "localedef -i " + language + " -f " + charmap + " " + name +
               " failed (the locales package provides its sources)";
    return "";
}
