// The host's window text: GBK to UTF-8 with LF line ends, piece by piece;
// no byte that would drive a terminal passes.
#include "host/window_output.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The conversion written the plain way, one byte at a time and iconv for
// every pair: what the fast one must match.
std::string reference(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\r') {
            if (i + 1 < in.size() && in[i + 1] == '\n') continue;
            out += '?';  // a lone CR would move the terminal's cursor
        } else if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n') {
            out += static_cast<char>(c);
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < in.size()) {
            char pair[2] = {in[i], in[i + 1]};
            char buf[8];
            char* inp = pair;
            char* outp = buf;
            size_t inleft = 2, outleft = sizeof buf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0) out += '?';
            else out.append(buf, static_cast<size_t>(outp - buf));
            ++i;
        } else if (c >= 0x81 && c <= 0xFE) {
            out += '?';  // a lead byte at the very end
        } else {
            out += '?';
        }
    }
    iconv_close(cd);
    return out;
}

// Converts text in pieces of the given sizes (the rest in one), then finishes
// the way WindowOutput::finish does.
std::string inPieces(const std::string& text, const std::vector<size_t>& sizes) {
    std::string pending, out;
    size_t at = 0;
    for (size_t n : sizes) {
        if (at + n > text.size()) n = text.size() - at;
        replay::WindowOutput::convert(text.data() + at, n, pending, out);
        at += n;
    }
    replay::WindowOutput::convert(text.data() + at, text.size() - at, pending, out);
    if (!pending.empty()) out += '?';
    return out;
}

TEST(WindowOutput, ConvertsLikeThePlainLoop) {
    // "DICOM协议数据异常" in GBK; CR LF, lone CRs, bytes that are not GBK.
    const std::string title = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain line", "Presentation Context ID: 1\r\n"},
        {"long plain run", std::string(100, 'a') + "\r\n" + std::string(37, 'b')},
        {"lone CR", "abc\rdef\r\r\nghi"},
        {"Chinese title", "[2024-01-02 10:15:00] - Idx:3\r\n127.0.0.1:104 ---> 127.0.0.1:4000 " + title + "\r\n"},
        {"not GBK", std::string("x\x80y\xFFz") + "\x81\x20" + "tail"},
        {"high byte after eight plain ones", "abcdefgh\xCD\xBC" "abcdefghijklmnop\r"},
        {"escape sequences and control bytes", "title\x1b[2J\x1b]0;x\x07 tab\there\x7f\x08\x00end\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inPieces(c.text, {}), reference(c.text)) << c.name;
        // Cut at every offset: a CR or a lead byte may end a piece.
        for (size_t cut = 0; cut <= c.text.size(); ++cut)
            EXPECT_EQ(inPieces(c.text, {cut}), inPieces(c.text, {})) << c.name << " cut at " << cut;
    }
}

TEST(WindowOutput, RandomTextMatchesThePlainLoop) {
    // Text heavy in CRs, LFs and high bytes, so that every offset of a CR or
    // of a GBK pair within a 16-byte block is met; and text that is mostly
    // plain, so that blocks of plain bytes and one CR LF (the CR last in its
    // block or not) meet every other kind.
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    const std::vector<std::string> mixed = {"a", "Z", " ", "\r", "\n", "\x80", "\x81", "\xB0", "\xA1",
                                            "\xCD", "\xBC", "\xFE", "\xFF", "\x7F", "\x1B", "\t", "\x1F",
                                            std::string(1, '\0')};
    const std::vector<std::string> mostlyPlain = {"abcdefghijk", "Presentation Context ID: ", "1", "\r\n", "\r\n",
                                                  "\r\n", "\t", "\r", "\xCD\xBC", "\x1B", "\x81"};
    for (const std::vector<std::string>* tokens : {&mixed, &mostlyPlain}) {
        for (int round = 0; round < 400; ++round) {
            std::string text;
            const size_t length = next() % 160;
            while (text.size() < length) text += (*tokens)[next() % tokens->size()];
            ASSERT_EQ(inPieces(text, {}), reference(text)) << "round " << round;
        }
    }
}

// What a WindowOutput writes into a file for text appended in pieces of the
// given size, then finished.
std::string written(const std::string& text, size_t piece, bool raw) {
    FILE* file = std::tmpfile();
    {
        replay::WindowOutput output(file, "the test file", false, raw);
        for (size_t at = 0; at < text.size(); at += piece) output.append(text.data() + at, std::min(piece, text.size() - at));
        output.finish();
    }
    std::string back;
    std::rewind(file);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) back.append(chunk, n);
    std::fclose(file);
    return back;
}

TEST(WindowOutput, AFileGetsTheConvertedTextAcrossItsBuffer) {
    // Well over the output's 64 KiB buffer, in pieces that cut lines, CR LFs and GBK pairs.
    std::string text;
    for (int line = 0; line < 5000; ++line)
        text += "[2024-01-02 10:15:00] - Idx:" + std::to_string(line) + " DICOM\xD0\xAD\xD2\xE9\r\n";
    text += "\r";
    const std::string converted = reference(text);
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(100000), text.size()}) {
        EXPECT_EQ(written(text, piece, false), converted) << "pieces of " << piece;
        EXPECT_EQ(written(text, piece, true), text) << "raw, pieces of " << piece;
    }
}

}  // namespace
