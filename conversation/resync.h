// Picking a stream up again after a hole in its bytes: the next place where
// a PDU plausibly begins.
#pragma once

#include <cstdint>

enum class HeaderSearch {
    Found,     // a plausible PDU header at the offset
    NeedMore,  // the bytes from the offset on may begin one; more are needed to tell
    None,      // no PDU begins anywhere in the bytes
};

// Looks for the first offset in data[0, length) where a PDU plausibly
// begins: type 1 to 7, reserved byte 0, a length within maxPduLength and the
// fixed fields its type has; for P-DATA-TF, PDV items that add up to the
// PDU length exactly, each with an odd context ID and a control byte of at
// most 3. at is the offset found, or from which bytes must be kept.
HeaderSearch findPduHeader(const uint8_t* data, uint32_t length, uint32_t maxPduLength, uint32_t& at);
