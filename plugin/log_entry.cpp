#include "plugin/log_entry.h"

#include "plugin/endpoint.h"
#include "plugin/logger.h"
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

void writeBoth(const char* text, size_t length, FILE* logFile) {
    if (logFile != nullptr) std::fwrite(text, 1, length, logFile);
    theLogger().write(2, static_cast<int32_t>(length), text);
}

}  // namespace

std::string associationLogName(const std::string& callingTitle, const std::string& calledTitle) {
    return localTimeStamp("%4d%02d%02d_%02d%02d%02d") + "_" + fileNamePart(callingTitle) + "_" +
           fileNamePart(calledTitle) + ".txt";
}

FILE* openAssociationLog(std::string& callingTitle, std::string& calledTitle) {
    trimTrailingSpaces(callingTitle);
    trimTrailingSpaces(calledTitle);
    const std::string base = associationLogName(callingTitle, calledTitle);
    const std::string name = uniqueNameInRun(base.substr(0, base.size() - 4), ".txt");
    return std::fopen(name.c_str(), "wb");
}

void writeEntryHeader(uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort, const char* title,
                      FILE* logFile, uint32_t startIndex) {
    // Every PDU and every message begins with these two lines: they are
    // built in place rather than from a row of temporary strings.
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[96];
    const int n = std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] - ", t.wYear, t.wMonth, t.wDay,
                                t.wHour, t.wMinute, t.wSecond);
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (length > sizeof stamp - 24) length = sizeof stamp - 24;
    if (logFile != nullptr) {
        std::fwrite(stamp, 1, length, logFile);
        std::fwrite("\r\n", 1, 2, logFile);
    }
    if (startIndex != kNoPacketIndex) {
        std::snprintf(stamp + length, sizeof stamp - length, "Idx:%d\r\n", static_cast<int32_t>(startIndex));
        theLogger().write(2, 0, stamp);
    } else {
        std::memcpy(stamp + length, "\r\n", 3);
        theLogger().write(2, static_cast<int32_t>(length + 2), stamp);
    }
    in_addr address;
    address.s_addr = srcAddr;
    char source[32];
    std::snprintf(source, sizeof source, "%s", inet_ntoa(address));  // one static buffer: copy before the second call
    address.s_addr = dstAddr;
    char line[128];
    const int head = std::snprintf(line, sizeof line, "%s:%u ---> %s:%u ", source, static_cast<unsigned>(srcPort),
                                   inet_ntoa(address), static_cast<unsigned>(dstPort));
    const size_t headLength = head > 0 ? static_cast<size_t>(head) : 0;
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

void writeLogText(const char* text, int32_t length, FILE* logFile) {
    if (text == nullptr) return;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (n == 0) return;
    writeBoth(text, n, logFile);
}

void endLogEntry(FILE* logFile) { writeBoth("\r\n", 2, logFile); }
