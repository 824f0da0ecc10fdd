// The account's text as UTF-8, one decoder for the replay host's window and
// the report: GBK (what the plug-in writes) converted pair by pair through a
// table filled as pairs are met, with plain ASCII copied sixteen bytes at a
// time; UTF-8 checked at memory speed. An input is GBK or UTF-8 as a whole.
// Beside the plug-in, like the capture reader: it uses the system's iconv,
// which the plug-in's Windows build has not.
#pragma once

#include <cstddef>
#include <string>

namespace text_codec {

// Room converted text needs beyond 2 * n bytes: a GBK pair makes at most
// three, and sixteen bytes are stored whole before it is known how many of
// them are kept.
constexpr size_t kSlack = 48;

// For a terminal: converts n GBK bytes into out, which has room for
// 2 * n + kSlack bytes; returns the bytes written. pending carries a CR or a
// GBK lead byte from the last piece to this one. A CR LF becomes the LF
// alone; a lone CR, a control byte other than TAB and LF, DEL and a byte that
// is not GBK each become "?".
size_t gbkToTerminalUtf8(const char* p, size_t n, std::string& pending, char* out);

// The same for a whole text, line ends and control bytes kept: a byte that
// is not GBK (or a lead byte at the end) becomes "?".
std::string gbkToUtf8(const std::string& bytes);
// The same, appended to out (whose buffer a caller converting line by line keeps).
void appendGbkAsUtf8(const char* p, size_t n, std::string& out);

// UTF-8 back to the GBK bytes it was converted from; a character GBK has not
// becomes "?".
std::string utf8ToGbk(const std::string& text);

// Whether the bytes are UTF-8 (shortest forms, no surrogates).
bool validUtf8(const char* p, size_t n);
inline bool validUtf8(const std::string& s) { return validUtf8(s.data(), s.size()); }

enum class Encoding { Utf8, Gbk };

// An input's one decision: UTF-8 when it begins with a UTF-8 byte order mark
// or is valid UTF-8 as a whole, else GBK.
Encoding decide(const std::string& bytes);

// The input as UTF-8 by that decision (or the one given), a BOM dropped.
std::string toUtf8(const std::string& bytes, Encoding encoding);
inline std::string toUtf8(const std::string& bytes) { return toUtf8(bytes, decide(bytes)); }

}  // namespace text_codec
