// Shared pieces of the fuzz targets: a scratch directory for the files the
// plug-in writes, a fixed clock, the host's window, and a cYfile over memory.
// Linux tooling, like the replay host.
#pragma once

#include "platform/win32.h"
#include "support/file_io.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Once per process: moves into a fresh temporary directory, fixes the local
// clock, and makes a non-retaining edit control the logger's target through
// the plug-in's setHwnd export (so every text is formatted and appended).
void startOnce();
// Every `every` calls, removes what the plug-in wrote into the scratch
// directory so that a long run does not fill the disk.
void tidyScratch(unsigned every = 256);

// A cYfile over a byte range; writes append to `written`.
class MemoryFile : public cYfile {
public:
    MemoryFile(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    const char* GetName() override { return "memory"; }
    FILE* GetStream() override { return nullptr; }
    bool Close() override { return true; }
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override { return static_cast<int32_t>(m_position); }
    int32_t Size() override { return static_cast<int32_t>(m_size); }
    bool Flush() override { return true; }
    bool Eof() override { return m_position >= m_size; }
    int32_t Error() override { return 0; }
    int32_t GetC() override { return m_position < m_size ? m_data[m_position++] : -1; }
    int32_t Reserved(int32_t) override { return 0; }

    std::vector<uint8_t> written;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

}  // namespace fuzz
