// Blank compressed frames of an exact length, for --blank-pixels: the
// burned-in annotations go, and nothing after the frame moves.
#pragma once

#include <cstdint>
#include <string>

#include "dicom/transfer_syntax.h"

namespace anon {

struct ImageShape {
    uint32_t rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
};

// A valid all-zero frame of the image in the syntax, exactly length bytes
// long; false with why when the codec cannot make one (or not that short).
bool blankFrame(DcmTransferSyntax ts, const ImageShape& shape, uint32_t length, std::string& out, std::string& why);

}  // namespace anon
