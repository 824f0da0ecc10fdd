#include "account/entry_text.h"
#include "account/log_entry.h"

#include "account/logger.h"
#include "platform/win32.h"
#include "support/output_file.h"

#include <cstring>
#include <list>
#include <new>
#include <mutex>

namespace {

void trimTrailingSpaces(std::string& s) {
    const size_t end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
}

// Characters file names may not hold or that separate path components. A GBK
// character (a lead byte 0x81-0xFE and its trail byte 0x40-0xFE other than
// 0x7F) is kept whole; a byte above 0x7F that is not part of one (a lead byte
// at the end, say) cannot be converted to a Windows name and is written as _.
std::string fileNamePart(const std::string& title) {
    std::string out = title;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(out[i]);
        if (u >= 0x81 && u <= 0xFE && i + 1 < out.size()) {
            const unsigned char trail = static_cast<unsigned char>(out[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                ++i;
                continue;
            }
        }
        if (u < 0x20 || u >= 0x7F || std::strchr("\\/:*?\"<>|", out[i]) != nullptr) out[i] = '_';
    }
    return out;
}

std::string localTimeStamp(const char* format) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[64];
    std::snprintf(text, sizeof text, format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

// An IPv4 address in dotted decimal, its bytes in the order they lie in
// memory, as inet_ntoa writes it (which formats through snprintf).
void putAddress(char*& p, uint32_t address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address, 4);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *p++ = '.';
        p = putDigits(p, bytes[i], 10, 1);
    }
}

// Copies a NUL-terminated text to p; returns the end. The callers' blocks
// hold every text put in them (an address is at most 15 characters).
char* append(char* p, const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

void writeBoth(const char* text, size_t length, AssociationLog* logFile) {
    writeToLog(logFile, text, length);
    theLogger().write(2, static_cast<int32_t>(length), text);
}

// The log file's name before ".txt": local time and the titles.
std::string associationLogStem(const std::string& callingTitle, const std::string& calledTitle) {
    return localTimeStamp("%4d%02d%02d_%02d%02d%02d") + "_" + fileNamePart(callingTitle) + "_" +
           fileNamePart(calledTitle);
}

}  // namespace

class AssociationLog {
public:
    std::string name;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::list<AssociationLog*>::iterator place;
    // Text not yet written: up to kPendingLimit bytes are gathered first.
    std::string pending;
    bool failed = false;
};

namespace {

constexpr size_t kPendingLimit = 4096;

// The logs with an open file, most recently written first, and their lock.
// Made once and never destroyed: records let go of their logs at unload,
// whichever order the module's static objects are destroyed in.
struct OpenLogs {
    std::mutex lock;
    std::list<AssociationLog*> list;
};
OpenLogs& openLogs() {
    static OpenLogs* const logs = new OpenLogs;
    return *logs;
}

void failLocked(AssociationLog& log, const std::string& reason) {
    log.failed = true;
    log.pending.clear();
    log.pending.shrink_to_fit();
    reportFileFailure(log.name, reason);
}

void closeFileLocked(AssociationLog& log) {
    if (log.file == INVALID_HANDLE_VALUE) return;
    CloseHandle(log.file);
    log.file = INVALID_HANDLE_VALUE;
    openLogs().list.erase(log.place);
}

void flushLocked(AssociationLog& log) {
    if (log.failed || log.pending.empty()) return;
    if (log.file == INVALID_HANDLE_VALUE) {
        std::string reason;
        log.file = reopenForAppend(log.name, reason);
        if (log.file == INVALID_HANDLE_VALUE) {
            failLocked(log, reason);
            return;
        }
        std::list<AssociationLog*>& open = openLogs().list;
        open.push_front(&log);
        log.place = open.begin();
        while (open.size() > kMaxOpenLogs) closeFileLocked(*open.back());
    } else {
        std::list<AssociationLog*>& open = openLogs().list;
        open.splice(open.begin(), open, log.place);
    }
    DWORD written = 0;
    if (!WriteFile(log.file, log.pending.data(), static_cast<DWORD>(log.pending.size()), &written, nullptr) ||
        written != log.pending.size()) {
        const std::string reason = lastFileError();
        closeFileLocked(log);
        failLocked(log, reason);
        return;
    }
    log.pending.clear();
}

}  // namespace

namespace {

// True when one of the 8 bytes of w is below 0x20 or 0x7F or above (a tab
// counts too, and is passed over byte by byte).
bool mayHoldControlByte(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    return (((w - 0x20 * kOnes) | (w + 0x01 * kOnes)) & kHigh) != 0 || (w & kHigh) != 0;
}

}  // namespace

void appendVisible(TextBuilder& out, const char* text, size_t n) {
    // Each byte makes at most four; eight are stored at once before it is
    // known whether they stay as they are.
    char* const first = out.room(4 * n + 8);
    char* d = first;
    size_t i = 0;
    while (i < n) {
        // Runs of plain text (UIDs, titles) go over eight bytes at a time; the
        // last word of the text may overlap the one before, whose bytes were
        // written as they are when no byte of that last word needs escaping.
        uint64_t w;
        if (n - i >= 8) {
            std::memcpy(&w, text + i, 8);
            std::memcpy(d, &w, 8);
            if (!mayHoldControlByte(w)) {
                i += 8;
                d += 8;
                continue;
            }
        } else if (n >= 8) {
            std::memcpy(&w, text + n - 8, 8);
            if (!mayHoldControlByte(w)) {
                std::memcpy(d + (n - i) - 8, &w, 8);
                d += n - i;
                break;
            }
        }
        const unsigned char c = static_cast<unsigned char>(text[i++]);
        if (!isControlByte(c)) {
            *d++ = static_cast<char>(c);
            continue;
        }
        d[0] = '\\';
        d[1] = 'x';
        d[2] = "0123456789ABCDEF"[c >> 4];
        d[3] = "0123456789ABCDEF"[c & 15];
        d += 4;
    }
    out.advance(static_cast<size_t>(d - first));
}

void appendVisible(std::string& out, const char* text, size_t n) {
    TextBuilder builder(out, 4 * n + 8);
    appendVisible(builder, text, n);
}

void reportFileFailure(const std::string& name, const std::string& reason) {
    theLogger().print(3, "%s%s: %s\r\n", entry_text::kCannotWrite, name.c_str(), reason.c_str());
}

AssociationLog* openAssociationLog(std::string& callingTitle, std::string& calledTitle) {
    trimTrailingSpaces(callingTitle);
    trimTrailingSpaces(calledTitle);
    std::string name, reason;
    HANDLE file = createNewFile(associationLogStem(callingTitle, calledTitle), ".txt", name, reason);
    if (file == INVALID_HANDLE_VALUE) {
        reportFileFailure(name, reason);
        return nullptr;
    }
    // Created and closed again at once: the file is opened when there is
    // text to write, within the bound on open logs.
    CloseHandle(file);
    AssociationLog* log = new (std::nothrow) AssociationLog;
    if (log == nullptr) return nullptr;
    log->name = name;
    return log;
}

void closeAssociationLog(AssociationLog* log) {
    if (log == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(openLogs().lock);
        flushLocked(*log);
        closeFileLocked(*log);
    }
    delete log;
}

void writeToLog(AssociationLog* log, const char* text, size_t length) {
    if (log == nullptr || text == nullptr || length == 0) return;
    std::lock_guard<std::mutex> hold(openLogs().lock);
    if (log->failed) return;
    log->pending.append(text, length);
    if (log->pending.size() >= kPendingLimit) flushLocked(*log);
}

size_t openLogFiles() {
    std::lock_guard<std::mutex> hold(openLogs().lock);
    return openLogs().list.size();
}

void EntryWriter::header(const Direction& direction, const char* title) const {
    theLogger().beginEntry();
    AssociationLog* const logFile = m_logFile;
    const uint32_t startIndex = m_startIndex;
    // Every PDU and every message begins with these two lines: they are
    // built in place, digits written directly, rather than through
    // snprintf and a row of temporary strings.
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[64];
    char* p = stamp;
    *p++ = '[';
    p = putDigits(p, t.wYear, 10, 4);
    *p++ = '-';
    p = putDigits(p, t.wMonth, 10, 2);
    *p++ = '-';
    p = putDigits(p, t.wDay, 10, 2);
    *p++ = ' ';
    p = putDigits(p, t.wHour, 10, 2);
    *p++ = ':';
    p = putDigits(p, t.wMinute, 10, 2);
    *p++ = ':';
    p = putDigits(p, t.wSecond, 10, 2);
    p = append(p, "] - ");
    if (logFile != nullptr) {
        writeToLog(logFile, stamp, static_cast<size_t>(p - stamp));
        writeToLog(logFile, "\r\n", 2);
    }
    if (startIndex != kNoPacketIndex) {
        p = append(p, "Idx:");
        const int32_t index = static_cast<int32_t>(startIndex);
        if (index < 0) *p++ = '-';
        p = putDigits(p, index < 0 ? 0u - static_cast<uint32_t>(index) : static_cast<uint32_t>(index), 10, 1);
    }
    p = append(p, "\r\n");
    theLogger().write(2, static_cast<int32_t>(p - stamp), stamp);

    char line[128];
    p = line;
    putAddress(p, endpointAddress(direction.sender));
    *p++ = ':';
    p = putDigits(p, endpointPort(direction.sender), 10, 1);
    p = append(p, " ---> ");
    putAddress(p, endpointAddress(direction.receiver));
    *p++ = ':';
    p = putDigits(p, endpointPort(direction.receiver), 10, 1);
    *p++ = ' ';
    const size_t headLength = static_cast<size_t>(p - line);
    const char* text = title != nullptr ? title : "";
    const size_t titleLength = std::strlen(text);
    if (headLength + titleLength < sizeof line) {
        std::memcpy(line + headLength, text, titleLength);
        writeBoth(line, headLength + titleLength, logFile);
    } else {
        std::string whole(line, headLength);
        whole += text;
        writeBoth(whole.data(), whole.size(), logFile);
    }
}

void EntryWriter::text(const char* text, int32_t length) const {
    if (text == nullptr) return;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (n == 0) return;
    writeBoth(text, n, m_logFile);
}

void EntryWriter::end() const {
    writeBoth("\r\n", 2, m_logFile);
    theLogger().endEntry();
}
