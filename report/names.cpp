#include "report/names.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>

#include <cstdio>
#include <unordered_map>

namespace report {

const std::string& uidName(const std::string& uid) {
    // dcmtk searches its table from the start; an account names the same few UIDs again and again.
    static thread_local std::unordered_map<std::string, std::string> names;
    const auto it = names.find(uid);
    if (it != names.end()) return it->second;
    const char* name = dcmFindNameOfUID(uid.c_str(), nullptr);
    if (names.size() > 4096) names.clear();
    return names.emplace(uid, name != nullptr ? name : "").first->second;
}

StatusKind statusKind(int status) {
    const Uint16 s = static_cast<Uint16>(status);
    if (s == STATUS_Success) return StatusKind::Success;
    if (DICOM_PENDING_STATUS(s)) return StatusKind::Pending;
    if (s == STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest) return StatusKind::Cancel;
    if (DICOM_WARNING_STATUS(s)) return StatusKind::Warning;
    return StatusKind::Failure;
}

const char* statusKindName(StatusKind kind) {
    switch (kind) {
    case StatusKind::Success: return "success";
    case StatusKind::Pending: return "pending";
    case StatusKind::Cancel: return "cancel";
    case StatusKind::Warning: return "warning";
    case StatusKind::Failure: break;
    }
    return "failure";
}

std::string statusMeaning(int commandField, int status) {
    const Uint16 s = static_cast<Uint16>(status);
    const char* text = nullptr;
    switch (commandField & 0x7fff) {
    case 0x0001: text = DU_cstoreStatusString(s); break;
    case 0x0010: text = DU_cgetStatusString(s); break;
    case 0x0020: text = DU_cfindStatusString(s); break;
    case 0x0021: text = DU_cmoveStatusString(s); break;
    case 0x0030: text = DU_cechoStatusString(s); break;
    case 0x0100: text = DU_neventReportStatusString(s); break;
    case 0x0110: text = DU_ngetStatusString(s); break;
    case 0x0120: text = DU_nsetStatusString(s); break;
    case 0x0130: text = DU_nactionStatusString(s); break;
    case 0x0140: text = DU_ncreateStatusString(s); break;
    case 0x0150: text = DU_ndeleteStatusString(s); break;
    default: break;
    }
    return text != nullptr ? text : "";
}

std::string statusHex(int status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(status) & 0xffffu);
    return text;
}

}  // namespace report
