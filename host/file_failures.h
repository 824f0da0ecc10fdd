// The plug-in reports each file it cannot write (an association log, a saved
// data set or image) in its window, as a line "[Error] Cannot write NAME:
// REASON". The host reads the window's text as it comes and counts them, so
// that a run that lost files says so on standard error and in its exit status.
#pragma once

#include <cstddef>
#include <string>

namespace replay {

class FileFailures {
public:
    // The window's text, in the pieces the plug-in appends (GBK, CR LF).
    void scan(const char* bytes, size_t length);

    unsigned long long count() const { return m_count; }
    // "NAME: REASON" of the first, in UTF-8.
    std::string first() const;
    // "N files could not be written (first: NAME: REASON)"; "" when none.
    std::string summary() const;

private:
    enum class State { LineStart, Prefix, Collect, Skip };

    State m_state = State::LineStart;
    size_t m_matched = 0;  // bytes of the line's start that match the marker
    std::string m_first;   // the first failure's text after the marker, as written
    unsigned long long m_count = 0;
};

}  // namespace replay
