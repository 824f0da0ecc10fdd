// The record of one DIMSE message: entry header with the command's title, the
// presentation context ID and the element dump; C-STORE data sets are saved
// and film-print images captured first when images are saved.
#pragma once

#include "dimse/pdata_tf.h"
#include "dicom/element.h"
#include "account/log_entry.h"
#include "support/endpoint.h"
#include "dicom/transfer_syntax.h"

#include <cstdint>
#include <string>

// Writes the record of a message whose command field is command, under the
// settings of its first fragment. False when
// the command field has no handler (nothing is written then). mayBeSaved
// false keeps a C-STORE data set from being saved; whole false (some value
// holds only its first bytes) keeps it from being saved or made an image.
bool recordDimseMessage(const EntryWriter& entries, const Direction& direction, uint16_t command, uint8_t contextId,
                        DcmDataSet& dataSet, bool isCommand, DcmTransferSyntax syntax,
                        const MessageSettings& settings, bool mayBeSaved = true, bool whole = true);

// The tags of a data set's top level whose values a record reads whole by tag
// (the shortened account's C-STORE summary): kept whole at intake.
bool readWholeByTag(DcmTag tag);

// The name of a command as its record's title shows it ("C_STORE_RQ"), or
// its command field in hex when it has no record.
std::string commandName(uint16_t command);
