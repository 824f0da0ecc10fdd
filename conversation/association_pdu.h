// What the association decoders share: taking the whole PDU from the front
// of the stream, reading texts inside a bounded range, and the condition
// under which an entry is written.
#pragma once

#include "conversation/stream.h"
#include "support/text_builder.h"

#include <cstdint>
#include <cstring>
#include <string>

// Length of the text of a field of n bytes: up to its first NUL, so that NUL
// padding (AE titles, UIDs padded to even length) is not part of the text.
inline uint32_t fieldLength(const uint8_t* p, uint32_t n) {
    const void* nul = std::memchr(p, 0, n);
    return nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - p) : n;
}

inline std::string fieldText(const uint8_t* p, uint32_t n) {
    return std::string(reinterpret_cast<const char*>(p), fieldLength(p, n));
}

// Association output is written only for a recorded stream while the
// logger's threshold lets level-2 texts through.
bool associationOutputWanted(const dcmStream& stream);

// The unknown-item text: the type byte itself stands in the line.
void appendUnknownItem(TextBuilder& text, uint8_t type);
