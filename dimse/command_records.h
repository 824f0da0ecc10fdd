// The record of one DIMSE message: entry header with the command's title, the
// presentation context ID and the element dump; C-STORE data sets are saved
// and film-print images captured first when images are saved.
#pragma once

#include "dicom/element.h"
#include "dicom/transfer_syntax.h"

#include <cstdint>
#include <cstdio>

// Writes the record of a message whose command field is command. False when
// the command field has no handler (nothing is written then).
bool recordDimseMessage(uint16_t command, uint8_t contextId, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr,
                        uint16_t dstPort, FILE* logFile, uint32_t startIndex, DcmDataSet& dataSet, bool isCommand,
                        DcmTransferSyntax syntax);
