#include "host/window_output.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen bytes, and a mark (all ones) for each that a terminal must not get
// as it stands.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t Marks16 __attribute__((vector_size(16)));

// The marks as sixteen bits, bit j for byte j. Without SSE2 the
// multiplication gathers the high bit of each byte of a word into its top byte.
uint32_t markBits(const Marks16& marks) {
#if defined(__SSE2__)
    __m128i m;
    std::memcpy(&m, &marks, 16);
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
#else
    constexpr uint64_t kHigh = 0x8080808080808080ull, kGather = 0x0002040810204081ull;
    uint64_t low, high;
    std::memcpy(&low, &marks, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(&marks) + 8, 8);
    return static_cast<uint32_t>(((low & kHigh) * kGather) >> 56) |
           static_cast<uint32_t>(((high & kHigh) * kGather) >> 56) << 8;
#endif
}

// Converts n bytes into out, which has room for 2 * n + kSlack bytes (a GBK
// pair makes at most three, and sixteen bytes are stored whole before it is
// known how many of them are kept); returns the bytes written. pending
// carries a CR or a GBK lead byte from the last piece to this one. A CR LF
// becomes the LF alone.
constexpr size_t kSlack = 48;

size_t convertInto(const char* p, size_t n, std::string& pending, char* const start) {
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
        // Sixteen bytes at a time: plain ones, or plain ones and one CR of a
        // CR LF, which the second store writes over. Blocks of that kind go
        // without a branch that would be mispredicted at the end of every
        // line; any other block is copied up to its first byte that is not
        // plain, and that byte is taken below.
        if (n - i >= 33) {
            Bytes16 v, behind;
            std::memcpy(&v, p + i, 16);
            const Marks16 marks = ((v < 0x20) & (v != '\t') & (v != '\n')) | (v >= 0x7F);
            const uint32_t bits = markBits(marks);
            const size_t plain = static_cast<size_t>(__builtin_ctz(bits | 0x10000u));
            std::memcpy(out, &v, 16);
            // Bitwise, not short-circuit: whether a block holds a CR must not
            // decide a branch.
            const bool clean = bits == 0;
            const bool crLf = (p[i + plain] == '\r') & (p[i + plain + 1] == '\n');
            if (__builtin_expect(((bits & (bits - 1)) == 0) & (clean | crLf), 1)) {
                std::memcpy(&behind, p + i + plain + 1, 16);
                std::memcpy(out + plain, &behind, 16);
                i += 16;
                out += 16 - !clean;
                continue;
            }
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

WindowOutput::WindowOutput(FILE* out, std::string name, bool owned, bool raw, bool flushEachWrite)
    : m_out(out),
      m_name(std::move(name)),
      m_owned(owned),
      m_raw(raw),
      m_flushEachWrite(flushEachWrite),
      m_buffer(new char[kBufferSize]) {}

WindowOutput::~WindowOutput() { finish(); }

void WindowOutput::convert(const char* bytes, size_t length, std::string& pending, std::string& out) {
    const size_t used = out.size();
    out.resize(used + 2 * length + kSlack);
    out.resize(used + convertInto(bytes, length, pending, &out[used]));
}

void WindowOutput::failWith(int error) {
    if (m_error.empty()) m_error = m_name + ": " + std::strerror(error != 0 ? error : EIO);
}

void WindowOutput::write(const char* p, size_t n) {
    if (failed()) return;
    errno = 0;
    if (std::fwrite(p, 1, n, m_out) != n) failWith(errno);
}

void WindowOutput::flush() {
    if (failed()) return;
    errno = 0;
    if (std::fflush(m_out) != 0) failWith(errno);
}

void WindowOutput::put(const char* p, size_t n) {
    if (n > kBufferSize - m_used) {
        writeBuffer();
        if (n >= kBufferSize) {
            write(p, n);
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, p, n);
    m_used += n;
}

void WindowOutput::writeBuffer() {
    if (m_used > 0) write(m_buffer.get(), m_used);
    m_used = 0;
}

void WindowOutput::append(const char* bytes, size_t length) {
    if (m_out == nullptr || failed()) return;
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
        flush();
    }
}

bool WindowOutput::finish() {
    if (m_out == nullptr) return !failed();
    if (!m_pending.empty()) {
        put("?", 1);
        m_pending.clear();
    }
    writeBuffer();
    flush();
    if (m_owned) {
        errno = 0;
        if (std::fclose(m_out) != 0) failWith(errno);
    }
    m_out = nullptr;
    return !failed();
}

}  // namespace replay
