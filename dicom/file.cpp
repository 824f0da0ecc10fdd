#include "dicom/file.h"

#include <cstring>

#include "dicom/codec.h"

namespace {

const std::string kMetaVersion("\x00\x01", 2);

}  // namespace

DcmFileMeta::DcmFileMeta(const std::string& sopClassUID, const std::string& sopInstanceUID,
                         DcmTransferSyntax syntax)
    : ts(syntax) {
    std::memset(preamble, 0, sizeof preamble);
    meta.addString(0x00020001, VR_OB, kMetaVersion);
    meta.addString(0x00020002, VR_UI, sopClassUID);
    meta.addString(0x00020003, VR_UI, sopInstanceUID);
    meta.addString(0x00020010, VR_UI, toUID(ts));
    meta.addString(0x00020012, VR_UI, kImplementationClassUID);
    meta.addString(0x00020013, VR_SH, kImplementationVersionName);
}

bool writePart10(std::ostream& out, const DcmFileMeta& meta, const DcmDataSet& dataSet) {
    if (!out.good()) return false;
    out.write(reinterpret_cast<const char*>(meta.preamble), sizeof meta.preamble);
    out.write("DICM", 4);
    DcmEncoder metaEncoder(out, TS_EXPLICIT_LITTLE);
    encodeDataSet(metaEncoder, meta.meta);
    DcmEncoder bodyEncoder(out, meta.ts);
    encodeDataSet(bodyEncoder, dataSet);
    out.flush();
    return out.good();
}

