#include "support/file_io.h"

#include <climits>
#include <cstring>

cYfile::~cYfile() = default;

bool cYfile::PutC(uint8_t byte) { return Write(&byte, 1, 1) == 1; }

cYfile_io::cYfile_io() : m_stream(nullptr), m_closeOnRelease(1) { m_name[0] = '\0'; }

cYfile_io::~cYfile_io() {
    if (m_stream != nullptr && m_closeOnRelease != 0) std::fclose(m_stream);
}

bool cYfile_io::Open(const char* name, const char* mode) {
    if (m_stream != nullptr || name == nullptr || mode == nullptr) return false;
    const size_t length = std::strlen(name);
    if (length >= kNameSize) return false;
    FILE* stream = std::fopen(name, mode);
    if (stream == nullptr) return false;
    m_stream = stream;
    m_closeOnRelease = 1;
    std::memcpy(m_name, name, length + 1);
    return true;
}

const char* cYfile_io::GetName() { return m_name; }

FILE* cYfile_io::GetStream() { return m_stream; }

bool cYfile_io::Close() {
    if (m_stream == nullptr || m_closeOnRelease == 0) return true;
    const bool closed = std::fclose(m_stream) == 0;
    m_stream = nullptr;
    return closed;
}

uint32_t cYfile_io::Read(void* buffer, uint32_t size, uint32_t count) {
    if (m_stream == nullptr || buffer == nullptr) return 0;
    return static_cast<uint32_t>(std::fread(buffer, size, count, m_stream));
}

uint32_t cYfile_io::Write(const void* buffer, uint32_t size, uint32_t count) {
    if (m_stream == nullptr || buffer == nullptr) return 0;
    return static_cast<uint32_t>(std::fwrite(buffer, size, count, m_stream));
}

bool cYfile_io::Seek(int32_t offset, int32_t origin) {
    if (m_stream == nullptr) return false;
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return false;
    }
    return std::fseek(m_stream, offset, whence) == 0;
}

// Positions beyond what the 32-bit interface can carry read as failures.
int32_t cYfile_io::Tell() {
    if (m_stream == nullptr) return 0;
    const long position = std::ftell(m_stream);
    return position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

int32_t cYfile_io::Size() {
    if (m_stream == nullptr) return -1;
    const long position = std::ftell(m_stream);
    if (position < 0 || std::fseek(m_stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(m_stream);
    std::fseek(m_stream, position, SEEK_SET);
    return end < 0 || end > INT32_MAX ? -1 : static_cast<int32_t>(end);
}

bool cYfile_io::Flush() { return m_stream != nullptr && std::fflush(m_stream) == 0; }

bool cYfile_io::Eof() { return m_stream == nullptr || std::feof(m_stream) != 0; }

int32_t cYfile_io::Error() { return m_stream == nullptr ? -1 : std::ferror(m_stream); }

bool cYfile_io::PutC(uint8_t byte) {
    return m_stream != nullptr && std::fputc(byte, m_stream) != EOF;
}

int32_t cYfile_io::GetC() { return m_stream == nullptr ? -1 : std::fgetc(m_stream); }

int32_t cYfile_io::Reserved(int32_t) { return 0; }

uint32_t cYfile_staged::Write(const void* buffer, uint32_t size, uint32_t count) {
    if (m_failed || buffer == nullptr || size == 0) return 0;
    if (!m_file.write(buffer, static_cast<size_t>(size) * count)) {
        m_failed = true;
        return 0;
    }
    return count;
}
