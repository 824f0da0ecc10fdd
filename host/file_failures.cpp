#include "host/file_failures.h"

#include "host/window_output.h"

#include <cstring>

namespace replay {
namespace {

const char kMarker[] = "[Error] Cannot write ";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
// A name and a reason are far shorter; the rest of a longer line is not kept.
constexpr size_t kLongestKept = 1024;

}  // namespace

void FileFailures::scan(const char* p, size_t n) {
    const char* const end = p + n;
    while (p < end) {
        switch (m_state) {
        case State::LineStart:
            m_matched = 0;
            m_state = State::Prefix;
            break;
        case State::Prefix: {
            // Most lines differ from the marker at their first byte.
            size_t take = kMarkerLength - m_matched;
            if (take > static_cast<size_t>(end - p)) take = static_cast<size_t>(end - p);
            if (*p != kMarker[m_matched] || std::memcmp(p, kMarker + m_matched, take) != 0) {
                m_state = State::Skip;
                break;
            }
            p += take;
            m_matched += take;
            if (m_matched == kMarkerLength) {
                ++m_count;
                m_state = m_count == 1 ? State::Collect : State::Skip;
            }
            break;
        }
        case State::Collect: {
            const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* upTo = stop != nullptr ? stop : end;
            size_t take = static_cast<size_t>(upTo - p);
            if (take > kLongestKept - m_first.size()) take = kLongestKept - m_first.size();
            m_first.append(p, take);
            if (stop == nullptr) return;
            p = stop + 1;
            m_state = State::LineStart;
            break;
        }
        case State::Skip: {
            const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (stop == nullptr) return;
            p = stop + 1;
            m_state = State::LineStart;
            break;
        }
        }
    }
}

std::string FileFailures::first() const {
    size_t length = m_first.size();
    if (length > 0 && m_first[length - 1] == '\r') --length;
    std::string pending, text;
    WindowOutput::convert(m_first.data(), length, pending, text);
    return text;
}

std::string FileFailures::summary() const {
    if (m_count == 0) return "";
    const std::string first = this->first();
    if (m_count == 1) return "1 file could not be written: " + first;
    return std::to_string(m_count) + " files could not be written (first: " + first + ")";
}

}  // namespace replay
