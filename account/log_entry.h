// Log entries and association log files. An entry is a timestamp line, a
// direction line with a title, body texts and an empty line, written to the
// association's log file (when it has one) and to the logger at level 2.
#pragma once

#include "support/endpoint.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Opens the association's log file in the current directory, named from the
// local time and the trimmed AE titles (trimmed in place). A name already
// opened in this run gets _2, _3 ... before ".txt" so that no association's
// log overwrites another's. Null when the file cannot be opened.
FILE* openAssociationLog(std::string& callingTitle, std::string& calledTitle);

// Writes the entries of one stream, bound to its log file and its start index
// (the packet that began the run of bytes being read), which both may change
// between entries.
class EntryWriter {
public:
    EntryWriter(const std::atomic<FILE*>& logFile, const uint32_t& startIndex)
        : m_logFile(logFile), m_startIndex(startIndex) {}

    // The timestamp line (with "Idx:" and the start index in the logger's
    // copy, when there is one) and the direction line ending in title.
    void header(const Direction& direction, const char* title) const;
    // A body text; length 0 or below: up to its NUL.
    void text(const char* text, int32_t length = 0) const;
    void text(const std::string& text) const { this->text(text.data(), static_cast<int32_t>(text.size())); }
    // The empty line that ends the entry.
    void end() const;

private:
    const std::atomic<FILE*>& m_logFile;
    const uint32_t& m_startIndex;
};
