#include "host/window_output.h"

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace replay {
namespace {

// One GBK character of two bytes to UTF-8; "?" when it is not GBK.
void gbkPairUncached(unsigned char lead, unsigned char trail, std::string& out) {
    static thread_local iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out += '?';
        return;
    }
    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char buf[8];
    char* inp = in;
    size_t inleft = 2;
    char* outp = buf;
    size_t outleft = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0) {
        out += '?';
        return;
    }
    out.append(buf, static_cast<size_t>(outp - buf));
}

// The same through a table filled as pairs are met: the account repeats the
// same few Chinese titles, and iconv costs far more than a lookup.
void gbkPair(unsigned char lead, unsigned char trail, std::string& out) {
    struct Utf8 {
        uint8_t length;  // 0: not converted yet
        char bytes[7];
    };
    static thread_local std::vector<Utf8> table;
    if (table.empty()) table.resize(0x80 * 0x100);
    Utf8& entry = table[static_cast<size_t>(lead - 0x80) << 8 | trail];
    if (entry.length == 0) {
        std::string converted;
        gbkPairUncached(lead, trail, converted);
        entry.length = static_cast<uint8_t>(converted.size());
        std::memcpy(entry.bytes, converted.data(), converted.size());
    }
    out.append(entry.bytes, entry.length);
}

// The end of the run of plain ASCII other than CR that starts at i: eight
// bytes at a time while none of them is a CR or has its high bit set.
size_t plainRunEnd(const char* p, size_t i, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull, kCrs = 0x0D * kOnes;
    while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        const uint64_t cr = w ^ kCrs;  // a zero byte where a CR was
        if (((cr - kOnes) & ~cr & kHigh) != 0 || (w & kHigh) != 0) break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && p[i] != '\r') ++i;
    return i;
}

}  // namespace

WindowOutput::WindowOutput(FILE* out, bool raw, bool flushEachWrite)
    : m_out(out), m_raw(raw), m_flushEachWrite(flushEachWrite) {}

WindowOutput::~WindowOutput() { finish(); }

void WindowOutput::convert(const char* bytes, size_t length, std::string& pending, std::string& out) {
    std::string input;
    const char* p = bytes;
    size_t n = length;
    if (!pending.empty()) {
        input = pending;
        input.append(bytes, length);
        pending.clear();
        p = input.data();
        n = input.size();
    }
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        // Plain ASCII other than CR goes over as it stands, a run at a time.
        const size_t run = plainRunEnd(p, i, n);
        if (run > i) {
            out.append(p + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\r') {
            if (i + 1 == n) {
                pending.assign(1, '\r');
                return;
            }
            if (p[i + 1] != '\n') out += '\r';  // CR LF becomes LF
            ++i;
        } else if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == n) {
                pending.assign(1, static_cast<char>(c));
                return;
            }
            gbkPair(c, static_cast<unsigned char>(p[i + 1]), out);
            i += 2;
        } else {
            out += '?';
            ++i;
        }
    }
}

void WindowOutput::append(const char* bytes, size_t length) {
    if (m_raw) {
        std::fwrite(bytes, 1, length, m_out);
    } else {
        m_converted.clear();
        convert(bytes, length, m_pending, m_converted);
        std::fwrite(m_converted.data(), 1, m_converted.size(), m_out);
    }
    if (m_flushEachWrite) std::fflush(m_out);
}

void WindowOutput::finish() {
    if (!m_pending.empty()) {
        const std::string rest = m_pending == "\r" ? "\r" : "?";
        std::fwrite(rest.data(), 1, rest.size(), m_out);
        m_pending.clear();
    }
    std::fflush(m_out);
}

}  // namespace replay
