// Runs the real replay host in a child process with a time limit and reports
// how it ended, its peak memory and its processor time.
#pragma once

#include "tests/scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hostile {

struct ChildResult {
    bool exited = false;
    int status = -1;  // exit status, or the signal
    bool timedOut = false;
    long maxRssKb = 0;
    double cpuSeconds = 0;
    std::string err;  // standard error
};

inline std::string binDir() { return TRAWLEX_BIN_DIR; }
inline std::string sourceDir() { return TRAWLEX_SOURCE_DIR; }
inline bool sanitized() { return TRAWLEX_SANITIZED != 0; }

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs program with args in directory cwd; standard output goes to outPath,
// standard error to errPath, which is read back and removed.
// fileSizeLimit, when not 0, caps every regular file the child writes, as a
// full disk would: writes past it fail (SIGXFSZ is ignored).
// openFileLimit, when not 0, caps the number of open descriptors;
// addressSpaceMb the address space of an unsanitized child (2 GiB when 0).
inline ChildResult runChild(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outPath,
                            const std::string& errPath, unsigned timeoutSeconds, rlim_t fileSizeLimit = 0,
                            rlim_t openFileLimit = 0, rlim_t addressSpaceMb = 0) {
    ChildResult r;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("TZ", "UTC", 1);
        // A sanitizer report ends the run with its own status; leaks count too.
        setenv("ASAN_OPTIONS", "detect_leaks=1:exitcode=99:hard_rss_limit_mb=2048", 1);
        setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=98", 1);
        setenv("TSAN_OPTIONS", "halt_on_error=1:exitcode=97", 1);
        if (!sanitized()) {
            // Address space is reserved by the sanitizers in bulk; only a plain build is capped.
            const rlim_t mb = addressSpaceMb != 0 ? addressSpaceMb : 2048;
            struct rlimit limit = {mb << 20, mb << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (fileSizeLimit != 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (openFileLimit != 0) {
            struct rlimit limit = {openFileLimit, openFileLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        alarm(timeoutSeconds);  // survives exec: SIGALRM ends a replay that hangs
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    r.timedOut = !r.exited && WTERMSIG(status) == SIGALRM;
    r.maxRssKb = usage.ru_maxrss;
    r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.err = slurp(errPath);
    unlink(errPath.c_str());
    return r;
}

// A sanitizer's report in a child's standard error.
inline bool hasSanitizerReport(const std::string& err) {
    static const char* const kMarks[] = {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer",
                                         "runtime error:", "UndefinedBehaviorSanitizer"};
    for (const char* m : kMarks)
        if (err.find(m) != std::string::npos) return true;
    return false;
}

// Every entry below dir, as "relative path/type" lines.
inline std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        out.insert(std::filesystem::relative(it->path(), dir, ec).string() + "/" +
                   std::to_string(static_cast<int>(status.type())));
    }
    return out;
}

// The names of what the run left in dir that is not a regular file directly in it.
inline std::vector<std::string> strayEntries(const std::string& dir) {
    std::vector<std::string> stray;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) stray.push_back(it->path().filename().string());
    }
    return stray;
}

inline std::string replayBinary() { return binDir() + "/trawlex-replay"; }
inline std::string captureFile(const std::string& name) { return sourceDir() + "/tests/data/captures/" + name; }

constexpr unsigned kReplaySeconds = 60;
constexpr long kMemoryLimitKb = 1024 * 1024;

struct ReplayRun {
    ChildResult result;
    std::vector<std::string> stray;
    bool wroteOutside = false;
};

// How a replay is run: prefix (e.g. a command that changes the user) goes
// before the host.
struct ReplaySetup {
    std::vector<std::string> extra;   // further options of the host
    std::vector<std::string> prefix;
    rlim_t fileSizeLimit = 0;
    rlim_t openFileLimit = 0;
    rlim_t addressSpaceMb = 0;
};
// Replays captures with images and logs into parent/name; parent is listed
// before and after, and must have gained only that directory.
inline ReplayRun replayInto(const std::string& parent, const std::string& name, const std::vector<std::string>& captures,
               const std::string& windowPath, const ReplaySetup& setup = ReplaySetup()) {
    const auto outside = [&name](std::set<std::string> entries) {
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->rfind(name + "/", 0) == 0) it = entries.erase(it);  // the -C directory and its files
            else ++it;
        }
        return entries;
    };
    const std::set<std::string> before = outside(listing(parent));
    const std::string out = parent + "/" + name;
    std::vector<std::string> argv = setup.prefix;
    argv.push_back(replayBinary());
    argv.insert(argv.end(), {"--save-images", "--auto-log", "--clock", "capture", "-C", out});
    argv.insert(argv.end(), setup.extra.begin(), setup.extra.end());
    argv.insert(argv.end(), captures.begin(), captures.end());
    ReplayRun run;
    run.result = runChild(argv, parent, windowPath, parent + "/../" + name + ".err", kReplaySeconds,
                          setup.fileSizeLimit, setup.openFileLimit, setup.addressSpaceMb);
    run.stray = strayEntries(out);
    run.wroteOutside = outside(listing(parent)) != before;
    return run;
}

inline std::string problems(const ReplayRun& run) {
    std::string p;
    if (run.result.timedOut) p += "timed out; ";
    if (!run.result.exited) p += "killed by signal " + std::to_string(run.result.status) + "; ";
    else if (run.result.status != 0) p += "exit status " + std::to_string(run.result.status) + "; ";
    if (hasSanitizerReport(run.result.err)) p += "sanitizer report; ";
    if (run.result.maxRssKb > kMemoryLimitKb) p += "peak memory " + std::to_string(run.result.maxRssKb) + " kB; ";
    for (const std::string& s : run.stray) p += "not a plain file in the output directory: " + s + "; ";
    if (run.wroteOutside) p += "wrote outside the output directory; ";
    return p;
}

}  // namespace hostile
