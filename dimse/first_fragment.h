// The transfer syntax an encapsulated pixel data's first fragment shows, for a
// data set whose A-ASSOCIATE was not seen: the JPEG process from the frame
// header (and, for lossless JPEG, the predictor from the scan header), JPEG-LS
// lossless or near-lossless from the scan's NEAR, RLE from its segment header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dicom/element.h"
#include "dicom/transfer_syntax.h"

// The syntax the fragment's bytes show, or TS_UNKNOWN when they do not tell
// one soundly (truncated, another JPEG process, JPEG 2000, anything else).
DcmTransferSyntax syntaxOfFirstFragment(const uint8_t* fragment, size_t size);

// The same for encapsulated pixel data as the decoder holds it (fragment
// records, the offset table dropped); TS_UNKNOWN without a first fragment.
DcmTransferSyntax syntaxOfEncapsulatedPixelData(const DcmElement& pixelData);
