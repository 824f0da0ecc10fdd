// Transfer syntax identifiers and what they fix for the codec: whether VRs
// are in the stream and which values are big endian. Nothing is compressed or
// decompressed here.
#pragma once

#include <cstdint>
#include <string>

#include "dicom/tag.h"

typedef uint32_t DcmTransferSyntax;

enum : DcmTransferSyntax {
    TS_IMPLICIT_LITTLE = 0,
    TS_EXPLICIT_LITTLE = 1,
    TS_DEFLATED_EXPLICIT_LITTLE = 2,  // handled as 1: never inflated
    TS_EXPLICIT_BIG = 3,
    TS_RLE_LOSSLESS = 4,
    TS_JPEG_BASELINE = 5,
    TS_JPEG_EXTENDED = 6,
    TS_JPEG_LOSSLESS_SV1 = 7,
    TS_JPEG2000_LOSSLESS = 8,
    TS_JPEG2000 = 9,
    TS_JPEG_LOSSLESS = 10,
    TS_PRIVATE_IMPLICIT_BIG_PIXELS = 11,  // implicit VR; pixel data big endian
    TS_JPEG_LS_LOSSLESS = 12,
    TS_JPEG_LS_NEAR_LOSSLESS = 13,
    TS_UNKNOWN = 14,  // a UID not in the table; coded as explicit VR little endian
    TS_COUNT = 15
};

// VRs are present in the stream: every id except 0 and 11.
bool tsExplicit(DcmTransferSyntax ts);
// The stream holds this tag's numbers big endian (memory holds them little
// endian): id 3 for every tag, id 11 for (7FE0,0010) only.
bool tsSwap(DcmTransferSyntax ts, DcmTag tag);
// Byte order a Buffer must read this syntax with: 2 (big) for id 3, else 1.
uint32_t tsByteOrder(DcmTransferSyntax ts);

// The id whose UID equals text byte for byte, else TS_UNKNOWN. The text must
// come without its padding byte.
DcmTransferSyntax fromUID(const std::string& text);
DcmTransferSyntax fromUID(const char* text, size_t length);
// The UID of ids 0 to 13. For TS_UNKNOWN (and any larger id) the Explicit VR
// Little Endian UID, since that is how such a data set is coded and written.
const char* toUID(DcmTransferSyntax ts);
