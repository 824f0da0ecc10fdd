// Saving a C-STORE data set as a Part 10 file named after its SOP Instance UID.
#pragma once

#include "dicom/element.h"
#include "dicom/transfer_syntax.h"

#include <string>

// Writes the data set, in the transfer syntax it travelled in, to
// "<SOP Instance UID>.dcm" in the current directory. A data set with the same
// bytes as one saved earlier in this run for that name is that file; when the
// name is taken by other content, the file gets the next free suffix. Returns
// the line the record adds for a file not saved under its plain name (empty
// otherwise); a failure to save is reported in the window.
std::string SaveCStoreDataSet(const DcmDataSet& dataSet, DcmTransferSyntax syntax);

// The file name before ".dcm" for a SOP Instance UID: only digits and full
// stops kept, everything else an underscore; "1" for data sets without a UID.
std::string cstoreFileStem(const std::string& sopInstanceUid);
