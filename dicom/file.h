// DICOM files in the PS3.10 format: 128-byte preamble, "DICM", the file meta information
// (group 0002, explicit VR little endian, with its group length), then the
// data set in its own transfer syntax.
//
//     DcmFile file(sopClassUID, sopInstanceUID, ts);
//     file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
//     bool ok = file.is_open() && file.write(dataSet);
//     file.close();
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "dicom/element.h"
#include "dicom/transfer_syntax.h"

struct DcmFileMeta {
    DcmFileMeta(const std::string& sopClassUID, const std::string& sopInstanceUID, DcmTransferSyntax syntax);

    DcmDataSet meta;
    uint8_t preamble[128];
    DcmTransferSyntax ts;
};

// Writes preamble, "DICM", meta information and data set to out; false when
// out is not (or no longer) in a good state.
bool writePart10(std::ostream& out, const DcmFileMeta& meta, const DcmDataSet& dataSet);

class DcmFile : public std::fstream {
public:
    static constexpr const char* kImplementationClassUID = "2.25.47110815123";
    static constexpr const char* kImplementationVersionName = "ZENTO0301";

    DcmFile(const std::string& sopClassUID, const std::string& sopInstanceUID, DcmTransferSyntax ts);
    ~DcmFile() override;

    // Writes the whole file to the open stream; false when the stream is not
    // (or no longer) in a good state. A partly written file stays as it is.
    bool write(const DcmDataSet& dataSet);

    const DcmFileMeta& fileMeta() const { return m_meta; }

private:
    DcmFileMeta m_meta;
};
