// Log entries and association log files. An entry is a timestamp line, a
// direction line with a title, body texts and an empty line, written to the
// association's log file (when it has one) and to the logger at level 2.
#pragma once

#include "support/endpoint.h"
#include "support/text_builder.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string>

// An association's log file. At most kMaxOpenLogs of them hold an open file
// at once: the least recently written is closed, and reopened for appending
// when it is written again. A log that cannot be created or written is
// reported in the window once, naming the file and the system's reason.
class AssociationLog;
constexpr size_t kMaxOpenLogs = 32;

// Opens the association's log file in the current directory, named from the
// local time and the trimmed AE titles (trimmed in place). A name already
// handed out in this run, or held by anything in the directory, gets _2,
// _3 ... before ".txt" so that no association's log overwrites another's or
// anything else. Null when the file cannot be created.
AssociationLog* openAssociationLog(std::string& callingTitle, std::string& calledTitle);
// Writes what is pending and closes the log (null is ignored); its one owner,
// the association, calls it once.
void closeAssociationLog(AssociationLog* log);
// Appends to the log (null: nothing).
void writeToLog(AssociationLog* log, const char* text, size_t length);
// How many logs hold an open file now (for tests).
size_t openLogFiles();

// Appends n bytes of wire text so that none can end the text, break a line or
// drive a terminal: NUL, the other control bytes but TAB, and DEL are written
// as \xHH (a CR as \x0D); every other byte as it is.
void appendVisible(std::string& out, const char* text, size_t n);
void appendVisible(TextBuilder& out, const char* text, size_t n);
inline bool isControlByte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// "[Error] Cannot write NAME: REASON" in the window, above the account's level.
void reportFileFailure(const std::string& name, const std::string& reason);

// Writes the entries of one stream, bound to its log file and its start index
// (the packet that began the run of bytes being read), which both may change
// between entries.
class EntryWriter {
public:
    EntryWriter(const std::atomic<AssociationLog*>& logFile, const uint32_t& startIndex)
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
    const std::atomic<AssociationLog*>& m_logFile;
    const uint32_t& m_startIndex;
};
