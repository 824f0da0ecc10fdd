#include "report/replay_report.h"

#include "capture/frame_parser.h"

#include <dirent.h>

namespace report {

void ReplayReport::beginCapture(const std::string& name) {
    // The plug-in's directory as the run finds it: what is there already is not this run's.
    if (m_frames.files.empty()) {
        if (DIR* d = opendir(m_options.filesDir.empty() ? "." : m_options.filesDir.c_str())) {
            while (const dirent* e = readdir(d)) m_options.filesHeldBefore.insert(e->d_name);
            closedir(d);
        }
    }
    m_frames.files.emplace_back();
    m_frames.messages.emplace_back();
    m_frames.names.push_back(name);
}

void ReplayReport::frame(const capture::ParsedFrame& parsed, int64_t seconds, int32_t micros, uint32_t frameNumber) {
    if (m_frames.files.empty()) beginCapture("the capture");
    std::vector<Frame>& frames = m_frames.files.back();
    if (frameNumber == 0) return;
    if (frames.size() < frameNumber) frames.resize(frameNumber);
    frames[frameNumber - 1] = frameOf(parsed, seconds, micros, frameNumber, m_frames.messages.back());
}

int ReplayReport::finish(const std::string& program, const std::string& windowName, FILE* summaryOut) {
    return run(program, {AccountText{windowName, m_window, true, ""}}, m_frames, m_options, summaryOut);
}

}  // namespace report
