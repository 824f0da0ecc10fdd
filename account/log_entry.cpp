#include "account/log_entry.h"

#include "account/logger.h"
#include "platform/win32.h"
#include "support/run_names.h"

#include <cstring>

namespace {

void trimTrailingSpaces(std::string& s) {
    const size_t end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
}

// Characters file names may not hold or that separate path components.
std::string fileNamePart(const std::string& title) {
    std::string out = title;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr) c = '_';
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

// Decimal digits of v, at least minDigits of them (zeros in front).
void putNumber(char*& p, uint32_t v, int minDigits) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < minDigits; ++i) *p++ = '0';
    while (n > 0) *p++ = digits[--n];
}

// Copies a NUL-terminated text to p; returns the end. The callers' blocks
// hold every text put in them (an address is at most 15 characters).
char* append(char* p, const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

void writeBoth(const char* text, size_t length, FILE* logFile) {
    if (logFile != nullptr) std::fwrite(text, 1, length, logFile);
    theLogger().write(2, static_cast<int32_t>(length), text);
}

// The log file's name before ".txt": local time and the titles.
std::string associationLogStem(const std::string& callingTitle, const std::string& calledTitle) {
    return localTimeStamp("%4d%02d%02d_%02d%02d%02d") + "_" + fileNamePart(callingTitle) + "_" +
           fileNamePart(calledTitle);
}

}  // namespace

FILE* openAssociationLog(std::string& callingTitle, std::string& calledTitle) {
    trimTrailingSpaces(callingTitle);
    trimTrailingSpaces(calledTitle);
    const std::string name = uniqueNameInRun(associationLogStem(callingTitle, calledTitle), ".txt");
    return std::fopen(name.c_str(), "wb");
}

void EntryWriter::header(const Direction& direction, const char* title) const {
    FILE* const logFile = m_logFile;
    const uint32_t startIndex = m_startIndex;
    // Every PDU and every message begins with these two lines: they are
    // built in place, digits written directly, rather than through
    // snprintf and a row of temporary strings.
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[64];
    char* p = stamp;
    *p++ = '[';
    putNumber(p, t.wYear, 4);
    *p++ = '-';
    putNumber(p, t.wMonth, 2);
    *p++ = '-';
    putNumber(p, t.wDay, 2);
    *p++ = ' ';
    putNumber(p, t.wHour, 2);
    *p++ = ':';
    putNumber(p, t.wMinute, 2);
    *p++ = ':';
    putNumber(p, t.wSecond, 2);
    p = append(p, "] - ");
    if (logFile != nullptr) {
        std::fwrite(stamp, 1, static_cast<size_t>(p - stamp), logFile);
        std::fwrite("\r\n", 1, 2, logFile);
    }
    if (startIndex != kNoPacketIndex) {
        p = append(p, "Idx:");
        const int32_t index = static_cast<int32_t>(startIndex);
        if (index < 0) *p++ = '-';
        putNumber(p, index < 0 ? 0u - static_cast<uint32_t>(index) : static_cast<uint32_t>(index), 1);
    }
    p = append(p, "\r\n");
    theLogger().write(2, static_cast<int32_t>(p - stamp), stamp);

    in_addr address;
    address.s_addr = endpointAddress(direction.sender);
    char line[128];
    p = append(line, inet_ntoa(address));  // one static buffer: used before the second call
    *p++ = ':';
    putNumber(p, endpointPort(direction.sender), 1);
    p = append(p, " ---> ");
    address.s_addr = endpointAddress(direction.receiver);
    p = append(p, inet_ntoa(address));
    *p++ = ':';
    putNumber(p, endpointPort(direction.receiver), 1);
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

void EntryWriter::end() const { writeBoth("\r\n", 2, m_logFile); }
