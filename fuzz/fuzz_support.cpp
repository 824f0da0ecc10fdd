#include "fuzz/fuzz_support.h"

#include "face/exports.h"
#include "platform/host_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fuzz {
namespace {

std::filesystem::path g_scratch;

void removeScratch() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

void startOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "trawlex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_scratch = pattern;
    std::filesystem::current_path(g_scratch, ec);
    if (ec) std::abort();
    std::atexit(removeScratch);
    // 2020-11-13 13:38:53 UTC: names and stamps do not depend on the wall clock.
    trawlex_host::set_clock(1605274733, 0);
    Trawlex_PlugIn_setHwnd(trawlex_host::create_edit_control(false));
}

void tidyScratch(unsigned every) {
    static unsigned calls = 0;
    if (++calls % every != 0) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_scratch, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace fuzz
