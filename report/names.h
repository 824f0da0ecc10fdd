// Names and meanings from dcmtk: UID names from dcmdata's UID table, DIMSE
// status texts from dcmnet.
#pragma once

#include <string>

namespace report {

// The UID's name ("CTImageStorage", "LittleEndianExplicit"); "" when dcmtk does not know it.
const std::string& uidName(const std::string& uid);  // valid until the next call

enum class StatusKind { Success, Pending, Cancel, Warning, Failure };

StatusKind statusKind(int status);
const char* statusKindName(StatusKind kind);  // "success", "pending", "cancel", "warning", "failure"

// The meaning of a status in the response of a command field ("Refused: Out of
// Resources"), as dcmnet states it for that service.
std::string statusMeaning(int commandField, int status);

// "0xA700"
std::string statusHex(int status);

}  // namespace report
