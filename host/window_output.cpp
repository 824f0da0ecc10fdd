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
struct Utf8 {
    uint8_t length;  // 0: not converted yet
    char bytes[7];
};

const Utf8& gbkPair(unsigned char lead, unsigned char trail) {
    static thread_local std::vector<Utf8> table;
    if (table.empty()) table.resize(0x80 * 0x100);
    Utf8& entry = table[static_cast<size_t>(lead - 0x80) << 8 | trail];
    if (entry.length == 0) {
        std::string converted;
        gbkPairUncached(lead, trail, converted);
        entry.length = static_cast<uint8_t>(converted.size());
        std::memcpy(entry.bytes, converted.data(), converted.size());
    }
    return entry;
}

// Printable ASCII, TAB and LF: what goes to a terminal as it stands.
bool plainByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }

// Converts n bytes into out, which has room for 2 * n + kSlack bytes (a GBK
// pair makes at most three, and a word is stored whole before its length is
// known); returns the bytes written. Eight bytes at a time are copied as they
// are: in each word a byte with its high bit set, one below 0x20 or a DEL (a
// zero byte after the XOR) marks its high bit, and the lowest mark is the
// first such byte (the subtractions borrow only upwards from a true one); the
// output goes on from there. TAB and LF are marked too and passed one by one.
// pending carries a CR or a GBK lead byte from the last piece to this one. A
// CR LF becomes the LF alone.
constexpr size_t kSlack = 16;

size_t convertInto(const char* p, size_t n, std::string& pending, char* const start) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    char* out = start;
    size_t i = 0;
    if (!pending.empty() && n > 0) {
        const unsigned char held = static_cast<unsigned char>(pending[0]);
        pending.clear();
        if (held == '\r') {
            if (p[0] != '\n') *out++ = '?';  // a lone CR would move the cursor
        } else {
            const Utf8& u = gbkPair(held, static_cast<unsigned char>(p[0]));
            std::memcpy(out, u.bytes, sizeof u.bytes);
            out += u.length;
            i = 1;
        }
    }
    while (i < n) {
        if (n - i >= 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            std::memcpy(out, &w, 8);
            const uint64_t del = w ^ (0x7F * kOnes);  // a zero byte where a DEL was
            const uint64_t marks =
                ((w - 0x20 * kOnes) & ~w & kHigh) | (w & kHigh) | ((del - kOnes) & ~del & kHigh);
            if (marks == 0) {
                i += 8;
                out += 8;
                continue;
            }
            const size_t plain = static_cast<size_t>(__builtin_ctzll(marks)) / 8;
            i += plain;
            out += plain;
        }
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (plainByte(c)) {
            *out++ = static_cast<char>(c);
            ++i;
        } else if (c == '\r') {
            if (i + 1 == n) {
                pending.assign(1, '\r');
                break;
            }
            if (p[i + 1] != '\n') *out++ = '?';  // a lone CR would move the cursor
            ++i;
        } else if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == n) {
                pending.assign(1, static_cast<char>(c));
                break;
            }
            const Utf8& u = gbkPair(c, static_cast<unsigned char>(p[i + 1]));
            std::memcpy(out, u.bytes, sizeof u.bytes);
            out += u.length;
            i += 2;
        } else {
            // Not GBK, or a control byte that would drive a terminal (an
            // escape, DEL, a backspace ...).
            *out++ = '?';
            ++i;
        }
    }
    return static_cast<size_t>(out - start);
}

// The longest piece converted at once into the output's buffer.
constexpr size_t kPieceSize = 16 * 1024;

}  // namespace

WindowOutput::WindowOutput(FILE* out, bool raw, bool flushEachWrite)
    : m_out(out), m_raw(raw), m_flushEachWrite(flushEachWrite), m_buffer(new char[kBufferSize]) {}

WindowOutput::~WindowOutput() { finish(); }

void WindowOutput::convert(const char* bytes, size_t length, std::string& pending, std::string& out) {
    const size_t used = out.size();
    out.resize(used + 2 * length + kSlack);
    out.resize(used + convertInto(bytes, length, pending, &out[used]));
}

void WindowOutput::put(const char* p, size_t n) {
    if (n > kBufferSize - m_used) {
        writeBuffer();
        if (n >= kBufferSize) {
            std::fwrite(p, 1, n, m_out);
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, p, n);
    m_used += n;
}

void WindowOutput::writeBuffer() {
    if (m_used > 0) std::fwrite(m_buffer.get(), 1, m_used, m_out);
    m_used = 0;
}

void WindowOutput::append(const char* bytes, size_t length) {
    if (m_raw) {
        put(bytes, length);
    } else {
        // Straight into the output's own buffer, written out in large blocks.
        static_assert(kBufferSize >= 2 * kPieceSize + kSlack, "a converted piece fits in the buffer");
        while (length > 0) {
            const size_t piece = length < kPieceSize ? length : kPieceSize;
            if (kBufferSize - m_used < 2 * piece + kSlack) writeBuffer();
            m_used += convertInto(bytes, piece, m_pending, m_buffer.get() + m_used);
            bytes += piece;
            length -= piece;
        }
    }
    if (m_flushEachWrite) {
        writeBuffer();
        std::fflush(m_out);
    }
}

void WindowOutput::finish() {
    if (!m_pending.empty()) {
        put("?", 1);
        m_pending.clear();
    }
    writeBuffer();
    std::fflush(m_out);
}

}  // namespace replay
