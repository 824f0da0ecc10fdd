#include "dicom/file.h"

#include <cstring>
#include <stdexcept>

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
    meta.addString(0x00020012, VR_UI, DcmFile::kImplementationClassUID);
    meta.addString(0x00020013, VR_SH, DcmFile::kImplementationVersionName);
}

DcmFile::DcmFile(const std::string& sopClassUID, const std::string& sopInstanceUID, DcmTransferSyntax ts)
    : m_meta(sopClassUID, sopInstanceUID, ts) {}

DcmFile::~DcmFile() {
    if (is_open()) close();
}

bool DcmFile::write(const DcmDataSet& dataSet) {
    if (!good() || !is_open()) return false;
    std::fstream::write(reinterpret_cast<const char*>(m_meta.preamble), sizeof m_meta.preamble);
    std::fstream::write("DICM", 4);
    DcmEncoder metaEncoder(*this, TS_EXPLICIT_LITTLE);
    encodeDataSet(metaEncoder, m_meta.meta);
    DcmEncoder bodyEncoder(*this, m_meta.ts);
    encodeDataSet(bodyEncoder, dataSet);
    flush();
    return good();
}

DcmLocaleScope::DcmLocaleScope() : m_previous() {
    // An unusable locale in the environment leaves the current one in force.
    try {
        m_previous = std::locale::global(std::locale(""));
    } catch (const std::runtime_error&) {
    }
}

DcmLocaleScope::~DcmLocaleScope() { std::locale::global(m_previous); }

namespace {
DcmLocaleScope g_localeScope;
}  // namespace
