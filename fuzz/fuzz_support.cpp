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

uint32_t MemoryFile::Read(void* buffer, uint32_t size, uint32_t count) {
    if (size == 0) return 0;
    const size_t available = (m_size - m_position) / size;
    const uint32_t n = count < available ? count : static_cast<uint32_t>(available);
    if (n == 0) return 0;
    std::memcpy(buffer, m_data + m_position, size_t(n) * size);
    m_position += size_t(n) * size;
    return n;
}

uint32_t MemoryFile::Write(const void* buffer, uint32_t size, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    written.insert(written.end(), p, p + size_t(size) * count);
    return count;
}

bool MemoryFile::Seek(int32_t offset, int32_t origin) {
    size_t base = origin == 0 ? 0 : origin == 1 ? m_position : m_size;
    if (offset < 0 && size_t(-int64_t(offset)) > base) return false;
    const size_t target = base + offset;
    if (target > m_size) return false;
    m_position = target;
    return true;
}

}  // namespace fuzz
