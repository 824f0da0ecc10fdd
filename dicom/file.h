// DICOM files: a 128-byte preamble, "DICM", the file meta information
// (group 0002, explicit VR little endian, with its group length), then the
// data set in its own transfer syntax.
//
//     std::ostream& out = ...;
//     bool ok = writePart10(out, DcmFileMeta(sopClassUID, sopInstanceUID, ts), dataSet);
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "dicom/element.h"
#include "dicom/transfer_syntax.h"

struct DcmFileMeta {
    static constexpr const char* kImplementationClassUID = "2.25.47110815123";
    static constexpr const char* kImplementationVersionName = "ZENTO0301";

    DcmFileMeta(const std::string& sopClassUID, const std::string& sopInstanceUID, DcmTransferSyntax syntax);

    DcmDataSet meta;
    uint8_t preamble[128];
    DcmTransferSyntax ts;
};

// Writes preamble, "DICM", meta information and data set to out; false when
// out is not (or no longer) in a good state.
bool writePart10(std::ostream& out, const DcmFileMeta& meta, const DcmDataSet& dataSet);
