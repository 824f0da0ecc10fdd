#include "host/window_output.h"

#include "text/text_codec.h"

#include <cerrno>
#include <cstring>

namespace replay {
namespace {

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
    out.resize(used + 2 * length + text_codec::kSlack);
    out.resize(used + text_codec::gbkToTerminalUtf8(bytes, length, pending, &out[used]));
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
        static_assert(kBufferSize >= 2 * kPieceSize + text_codec::kSlack, "a converted piece fits in the buffer");
        while (length > 0) {
            const size_t piece = length < kPieceSize ? length : kPieceSize;
            if (kBufferSize - m_used < 2 * piece + text_codec::kSlack) writeBuffer();
            m_used += text_codec::gbkToTerminalUtf8(bytes, piece, m_pending, m_buffer.get() + m_used);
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
