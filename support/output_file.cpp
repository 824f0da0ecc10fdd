#include "support/output_file.h"

#include "support/run_names.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Tries of one name stem before giving up: every suffix so far was taken.
constexpr int kMaxTries = 10000;

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::atomic<uint32_t> g_tempCounter{0};
// Placing is one step for each file: looking for an earlier file with the
// same bytes and taking a name must not interleave with another placing.
std::mutex g_placing;

bool nameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

HANDLE openForReading(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A hash of a file's bytes, to pass over most files of the same size that
// differ before comparing bytes: four lanes of 64-bit multiply-rotate rounds,
// a block read at a time. False when the file cannot be read.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
uint64_t round(uint64_t lane, uint64_t word) { return rotl(lane + word * kPrime2, 31) * kPrime1; }
uint64_t word(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool hashFile(const std::string& name, uint64_t& hash) {
    HANDLE file = openForReading(name);
    if (file == INVALID_HANDLE_VALUE) return false;
    static thread_local uint8_t block[65536];
    uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    uint64_t total = 0;
    bool read = true;
    for (;;) {
        // Full blocks until the end, so that only the last one has a tail.
        DWORD filled = 0;
        while (filled < sizeof block) {
            DWORD n = 0;
            if (!ReadFile(file, block + filled, static_cast<DWORD>(sizeof block - filled), &n, nullptr)) read = false;
            if (!read || n == 0) break;
            filled += n;
        }
        if (!read) break;
        total += filled;
        DWORD at = 0;
        for (; at + 32 <= filled; at += 32)
            for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], word(block + at + 8 * i));
        if (filled < sizeof block) {
            uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18) + total;
            for (; at < filled; ++at) h = rotl(h ^ (block[at] * kPrime1), 11) * kPrime2;
            h ^= h >> 33;
            h *= kPrime2;
            h ^= h >> 29;
            hash = h;
            break;
        }
    }
    CloseHandle(file);
    return read;
}

std::string currentDirectory() {
    std::string path(260, '\0');
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), &path[0]);
    if (n >= path.size()) {
        path.resize(n);
        n = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), &path[0]);
    }
    path.resize(n < path.size() ? n : 0);
    return path;
}

}  // namespace

bool nameHeld(const std::string& name) {
    HANDLE file = openForReading(name);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::string lastFileError() {
    const DWORD code = GetLastError();
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    if (n == 0) return "system error " + std::to_string(code);
    return std::string(text, n);
}

HANDLE createNewFile(const std::string& stem, const std::string& extension, std::string& name, std::string& reason) {
    for (int i = 0; i < kMaxTries; ++i) {
        name = uniqueNameInRun(stem, extension);
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (!nameTaken(GetLastError())) {
            reason = lastFileError();
            return INVALID_HANDLE_VALUE;
        }
    }
    reason = "every name is taken";
    return INVALID_HANDLE_VALUE;
}

HANDLE reopenForAppend(const std::string& name, std::string& reason) {
    HANDLE file = CreateFileA(name.c_str(), FILE_APPEND_DATA, kShare, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) reason = lastFileError();
    return file;
}

StagedFile::~StagedFile() { discard(); }

bool StagedFile::open() {
    if (m_file != INVALID_HANDLE_VALUE || !m_temp.empty()) return false;
    for (int i = 0; i < kMaxTries; ++i) {
        const std::string name = ".trawlex_" + std::to_string(g_tempCounter.fetch_add(1)) + ".part";
        m_file = CreateFileA(name.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (m_file != INVALID_HANDLE_VALUE) {
            m_temp = name;
            return true;
        }
        if (!nameTaken(GetLastError())) {
            m_reason = lastFileError();
            return false;
        }
    }
    m_reason = "every temporary name is taken";
    return false;
}

bool StagedFile::write(const void* data, size_t count) {
    if (m_failed || m_file == INVALID_HANDLE_VALUE) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_size += count;
    while (count > 0) {
        const DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(m_file, p, piece, &written, nullptr) || written != piece) {
            m_reason = lastFileError();
            m_failed = true;
            return false;
        }
        p += piece;
        count -= piece;
    }
    return true;
}

bool StagedFile::closeFile() {
    if (m_file == INVALID_HANDLE_VALUE) return true;
    const bool closed = CloseHandle(m_file) != 0;
    m_file = INVALID_HANDLE_VALUE;
    if (!closed && !m_failed) {
        m_reason = lastFileError();
        m_failed = true;
    }
    return closed;
}

bool StagedFile::sameBytes(const std::string& other) {
    HANDLE a = openForReading(m_temp);
    HANDLE b = a != INVALID_HANDLE_VALUE ? openForReading(other) : INVALID_HANDLE_VALUE;
    bool same = b != INVALID_HANDLE_VALUE;
    static thread_local char left[8192], right[8192];
    while (same) {
        DWORD n = 0, m = 0;
        if (!ReadFile(a, left, sizeof left, &n, nullptr) || !ReadFile(b, right, sizeof right, &m, nullptr) ||
            n != m || std::memcmp(left, right, n) != 0) {
            same = false;
        } else if (n == 0) {
            break;
        }
    }
    if (a != INVALID_HANDLE_VALUE) CloseHandle(a);
    if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
    return same;
}

StagedFile::Placed StagedFile::place(const std::string& stem, const std::string& extension, bool sameContentIsOne,
                                     std::string& name) {
    if (!closeFile() || m_failed || m_temp.empty()) {
        discard();
        return Placed::Failed;
    }
    std::lock_guard<std::mutex> hold(g_placing);
    const std::string directory = currentDirectory();
    m_earlierHeldOther = false;
    m_hashed = false;
    if (sameContentIsOne) {
        const EarlierRunFiles earlier = earlierRunFiles(stem, extension, directory, m_size);
        m_earlierHeldOther = earlier.any;
        // Files are hashed only once one of the same size comes for the name;
        // one that cannot be read now stays as it was, to be tried again.
        for (const std::string& unhashed : earlier.unhashedOfSize) {
            uint64_t hash = 0;
            const bool hashed = hashFile(unhashed, hash);
            rememberRunFile(stem, extension, RunFile{unhashed, directory, m_size, hashed, hash});
        }
        m_hashed = earlier.ofSize && hashFile(m_temp, m_hash);
        if (m_hashed) {
            for (const std::string& candidate : sameSizeAndHash(stem, extension, directory, m_size, m_hash)) {
                if (sameBytes(candidate)) {
                    name = candidate;
                    discard();
                    return Placed::SameAsEarlier;
                }
            }
        }
    }
    for (int i = 0; i < kMaxTries; ++i) {
        name = uniqueNameInRun(stem, extension);
        if (MoveFileExA(m_temp.c_str(), name.c_str(), 0)) {
            m_temp.clear();
            rememberRunFile(stem, extension, RunFile{name, directory, m_size, m_hashed, m_hash});
            return Placed::New;
        }
        if (!nameTaken(GetLastError())) {
            m_reason = lastFileError();
            discard();
            return Placed::Failed;
        }
    }
    m_reason = "every name is taken";
    discard();
    return Placed::Failed;
}

void StagedFile::discard() {
    closeFile();
    if (!m_temp.empty()) DeleteFileA(m_temp.c_str());
    m_temp.clear();
}

StagedFileBuf::int_type StagedFileBuf::overflow(int_type c) {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StagedFileBuf::sync() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    setp(m_area, m_area + sizeof m_area);
    return n == 0 || m_file.write(m_area, n) ? 0 : -1;
}
