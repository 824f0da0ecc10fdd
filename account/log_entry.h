// Log entries and association log files. An entry is a timestamp line, a
// direction line with a title, body texts and an empty line, written to the
// association's log file (when it has one) and to the logger at level 2.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens the association's log file in the current directory, named from the
// local time and the trimmed AE titles (trimmed in place). A name already
// opened in this run gets _2, _3 ... before ".txt" so that no association's
// log overwrites another's. Null when the file cannot be opened.
FILE* openAssociationLog(std::string& callingTitle, std::string& calledTitle);

void writeEntryHeader(uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort, const char* title,
                      FILE* logFile, uint32_t startIndex);
void writeLogText(const char* text, int32_t length, FILE* logFile);
void endLogEntry(FILE* logFile);
