// Saving a C-STORE data set as a Part 10 file named after its SOP Instance UID.
#pragma once

#include "dicom/element.h"
#include "dicom/transfer_syntax.h"

#include <string>

// Writes the data set, in the transfer syntax it travelled in, to
// "<SOP Instance UID>.dcm" in the current directory.
void SaveCStoreDataSet(const DcmDataSet& dataSet, DcmTransferSyntax syntax);

// The file name for a SOP Instance UID: only digits and full stops kept,
// everything else an underscore. Data sets without a UID are "1.dcm", then
// "1_2.dcm", "1_3.dcm" ... so that none overwrites another in one run.
std::string cstoreFileName(const std::string& sopInstanceUid);
