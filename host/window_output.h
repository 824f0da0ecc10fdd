// Where the window's text goes: converted from GBK to UTF-8 with LF line ends,
// or the raw bytes exactly as the plug-in wrote them. Every write is checked:
// the first that fails stops the output, and error() says why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace replay {

class WindowOutput {
public:
    // name: the output in messages ("standard output" or the file's name).
    // owned: out is closed by finish(). flushEachWrite: every piece goes out
    // at once (live capture), not when the buffer fills.
    WindowOutput(FILE* out, std::string name, bool owned, bool raw, bool flushEachWrite = false);
    ~WindowOutput();
    WindowOutput(const WindowOutput&) = delete;
    WindowOutput& operator=(const WindowOutput&) = delete;

    // Text arriving in the window, in pieces as the plug-in appends them;
    // ignored once a write has failed.
    void append(const char* bytes, size_t length);
    // Writes what is held back (a lone CR or a half character), flushes, and
    // closes an owned file; the output is done with. False when any write,
    // the flush or the close failed.
    bool finish();
    bool failed() const { return !m_error.empty(); }
    // "NAME: REASON" for the first write that failed.
    const std::string& error() const { return m_error; }

    // Converts one piece; state carries a CR or a GBK lead byte between pieces.
    static void convert(const char* bytes, size_t length, std::string& pending, std::string& out);

private:
    static constexpr size_t kBufferSize = 64 * 1024;

    void put(const char* bytes, size_t length);
    void writeBuffer();
    void write(const char* bytes, size_t length);
    void flush();
    void failWith(int error);

    FILE* m_out;
    std::string m_name;
    bool m_owned;
    bool m_raw;
    bool m_flushEachWrite;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    std::string m_pending;
    std::string m_error;
};

}  // namespace replay
