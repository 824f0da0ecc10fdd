// Byte-stream interface of the JPEG coder, and its implementations over a
// buffered standard file stream and over a staged output file.
#pragma once

#include "support/output_file.h"

#include <cstdint>
#include <cstdio>

class cYfile {
public:
    virtual ~cYfile();
    virtual const char* GetName() = 0;
    virtual FILE* GetStream() = 0;
    virtual bool Close() = 0;
    // Both return the number of whole items transferred.
    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t count) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t size, uint32_t count) = 0;
    // origin: 0 start, 1 current position, 2 end.
    virtual bool Seek(int32_t offset, int32_t origin) = 0;
    virtual int32_t Tell() = 0;
    virtual int32_t Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    // 0 when the stream is healthy.
    virtual int32_t Error() = 0;
    virtual bool PutC(uint8_t byte);
    virtual int32_t GetC() = 0;
    // Kept for the interface's slot order; implementations answer 0.
    virtual int32_t Reserved(int32_t argument) = 0;
};

class cYfile_io : public cYfile {
public:
    // Fits a Windows path and its terminating NUL.
    static constexpr uint32_t kNameSize = 260;

    cYfile_io();
    ~cYfile_io() override;

    cYfile_io(const cYfile_io&) = delete;
    cYfile_io& operator=(const cYfile_io&) = delete;

    // Fails when a stream is already open, when the name does not fit the name
    // field, or when the file cannot be opened with the given mode.
    bool Open(const char* name, const char* mode);
    // With false, neither Close nor the destructor closes the stream.
    void SetCloseOnRelease(bool close) { m_closeOnRelease = close ? 1 : 0; }

    const char* GetName() override;
    FILE* GetStream() override;
    bool Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    bool PutC(uint8_t byte) override;
    int32_t GetC() override;
    int32_t Reserved(int32_t argument) override;

private:
    FILE* m_stream;
    char m_name[kNameSize];
    uint8_t m_closeOnRelease;
};

// Write-only: the bytes go to a staged file, put in place by its owner.
class cYfile_staged : public cYfile {
public:
    cYfile_staged() = default;
    StagedFile& staged() { return m_file; }

    const char* GetName() override { return ""; }
    FILE* GetStream() override { return nullptr; }
    bool Close() override { return true; }
    uint32_t Read(void*, uint32_t, uint32_t) override { return 0; }
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t, int32_t) override { return false; }
    int32_t Tell() override { return -1; }
    int32_t Size() override { return -1; }
    bool Flush() override { return Error() == 0; }
    bool Eof() override { return true; }
    int32_t Error() override { return m_failed ? 1 : 0; }
    int32_t GetC() override { return -1; }
    int32_t Reserved(int32_t) override { return 0; }

private:
    StagedFile m_file;
    bool m_failed = false;
};
