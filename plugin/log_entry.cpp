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
    const std::string stamp = localTimeStamp("[%04d-%02d-%02d %02d:%02d:%02d] - ");
    const std::string plain = stamp + "\r\n";
    if (logFile != nullptr) std::fwrite(plain.data(), 1, plain.size(), logFile);
    if (startIndex != kNoPacketIndex) {
        char withIndex[96];
        std::snprintf(withIndex, sizeof withIndex, "%sIdx:%d\r\n", stamp.c_str(), static_cast<int32_t>(startIndex));
        theLogger().write(2, 0, withIndex);
    } else {
        theLogger().write(2, static_cast<int32_t>(plain.size()), plain.c_str());
    }
    in_addr address;
    address.s_addr = srcAddr;
    const std::string source = inet_ntoa(address);  // one static buffer: copy before the second call
    address.s_addr = dstAddr;
    const std::string destination = inet_ntoa(address);
    std::string line = source + ":" + std::to_string(srcPort) + " ---> " + destination + ":" +
                       std::to_string(dstPort) + " " + (title != nullptr ? title : "");
    writeBoth(line.data(), line.size(), logFile);
}

void writeLogText(const char* text, int32_t length, FILE* logFile) {
    if (text == nullptr) return;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (n == 0) return;
    writeBoth(text, n, logFile);
}

void endLogEntry(FILE* logFile) { writeBoth("\r\n", 2, logFile); }
