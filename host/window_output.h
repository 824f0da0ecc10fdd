// Where the window's text goes: converted from GBK to UTF-8 with LF line ends,
// or the raw bytes exactly as the plug-in wrote them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace replay {

class WindowOutput {
public:
    // flushEachWrite: every piece goes out at once (live capture), not when
    // the buffer fills.
    WindowOutput(FILE* out, bool raw, bool flushEachWrite = false);
    ~WindowOutput();
    // Text arriving in the window, in pieces as the plug-in appends them.
    void append(const char* bytes, size_t length);
    // Writes what is held back (a lone CR or a half character) and flushes.
    void finish();

    // Converts one piece; state carries a CR or a GBK lead byte between pieces.
    static void convert(const char* bytes, size_t length, std::string& pending, std::string& out);

private:
    static constexpr size_t kBufferSize = 64 * 1024;

    void put(const char* bytes, size_t length);
    void writeBuffer();

    FILE* m_out;
    bool m_raw;
    bool m_flushEachWrite;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    std::string m_pending;
};

}  // namespace replay
