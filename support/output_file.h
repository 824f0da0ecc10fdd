// The plug-in's output files in its current directory. None is opened through
// a link, and nothing the plug-in did not create in this run is truncated or
// replaced: a new file is created only where no entry of that name exists
// (the next free suffix otherwise), and a file written whole is written under
// a temporary name first and then put in place in one step, so that no reader
// sees it half-written or mixed with another.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

// The system's reason for this thread's last failed file call, as one line.
std::string lastFileError();

// Creates a new file for writing under the first free name of
// uniqueNameInRun(stem, extension), passing over names that something else
// holds. INVALID_HANDLE_VALUE when none can be created; name is the last name
// tried and reason says why.
HANDLE createNewFile(const std::string& stem, const std::string& extension, std::string& name, std::string& reason);

// Opens a file this run created, for appending, without following a link
// that may have been put at its name since.
HANDLE reopenForAppend(const std::string& name, std::string& reason);

// Something (a file, a link, a directory) is at name in the working directory.
bool nameHeld(const std::string& name);

class StagedFile {
public:
    enum class Placed { Failed, New, SameAsEarlier };

    StagedFile() = default;
    // An unplaced temporary file is removed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file; false (reason() says why) when it cannot.
    bool open();
    // False once any write has failed.
    bool write(const void* data, size_t count);
    // Puts the file in place under the next name uniqueNameInRun(stem,
    // extension) hands out that nothing holds; name receives it. With
    // sameContentIsOne, a file placed earlier in this run for the same stem
    // and extension with the same bytes stands for this one: the temporary
    // file goes, name is the earlier file's and SameAsEarlier is returned.
    Placed place(const std::string& stem, const std::string& extension, bool sameContentIsOne, std::string& name);
    // Removes the temporary file.
    void discard();

    const std::string& reason() const { return m_reason; }
    // After place(): a file placed earlier in this run, in this directory, for
    // the same stem and extension holds other bytes.
    bool earlierHeldOther() const { return m_earlierHeldOther; }

private:
    bool closeFile();
    bool sameBytes(const std::string& other);

    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::string m_temp;
    std::string m_reason;
    uint64_t m_size = 0;
    bool m_hashed = false;
    uint64_t m_hash = 0;
    bool m_failed = false;
    bool m_earlierHeldOther = false;
};

// A stream buffer writing to a staged file.
class StagedFileBuf : public std::streambuf {
public:
    explicit StagedFileBuf(StagedFile& file) : m_file(file) { setp(m_area, m_area + sizeof m_area); }
    ~StagedFileBuf() override { sync(); }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    StagedFile& m_file;
    char m_area[16384];
};
