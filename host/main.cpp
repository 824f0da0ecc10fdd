// trawlex-replay: plays the capture program for the plug-in. It loads the
// plug-in, hands it a window, and feeds it every frame of pcap/pcapng
// captures (files, FIFOs, standard input, gzip or not) or of a live
// interface through the same six exports the capture program uses.
#include "capture/capture_source.h"
#include "host/file_failures.h"
#include "host/jobs.h"
#include "host/live_capture.h"
#include "host/options.h"
#include "host/output_paths.h"
#include "host/plugin_loader.h"
#include "host/replay.h"
#include "host/report_library.h"
#include "host/settings_driver.h"
#include "host/window_output.h"
#include "platform/host_api.h"
#include "report/report.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using replay::kProgram;

void fail(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kProgram);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path == "-") return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

std::string besideExecutable(const char* name) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return name;
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    return dir + name;
}

// Where the window's text goes: shown (unless --no-window), kept for the
// report, and read for the files the plug-in could not write.
struct WindowSinks {
    replay::WindowOutput* output;
    replay::ReportLibrary* report;
    replay::FileFailures* failures;
};

void windowSink(void* context, const char* bytes, size_t length) {
    const WindowSinks* sinks = static_cast<const WindowSinks*>(context);
    if (sinks->output != nullptr) {
        sinks->output->append(bytes, length);
        // The output is lost: the run ends after the frame at hand.
        if (sinks->output->failed()) replay::requestStop();
    }
    if (sinks->report != nullptr) sinks->report->window(bytes, length);
    if (sinks->failures != nullptr) sinks->failures->scan(bytes, length);
}

// What standard output still holds goes out; false with the reason when it
// (or an earlier write to it) failed.
bool flushStandardOutput(std::string& error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) return true;
    error = std::string("standard output: ") + std::strerror(!flushed && errno != 0 ? errno : EIO);
    return false;
}

// The report keeps every frame's time and endpoints for the window's Idx values.
class ReportFrames : public replay::FrameObserver {
public:
    explicit ReportFrames(replay::ReportLibrary& report) : m_report(report) {}
    void frame(const replay::ParsedFrame& parsed, const pcap_pkthdr& header, uint32_t frameNumber) override {
        m_report.frame(parsed, static_cast<int64_t>(header.ts.tv_sec), static_cast<int32_t>(header.ts.tv_usec),
                       frameNumber);
    }

private:
    replay::ReportLibrary& m_report;
};

// Sets the recording options the way a user sets them: through the plug-in's dialog.
bool setRecordingOptions(const replay::Options& o, replay::SettingFn setting) {
    std::string error;
    if (o.recordingGiven && !trawlex_replay::apply_recording_options(o.recording, setting, error)) {
        fail("the settings dialog: %s", error.c_str());
        return false;
    }
    if (o.settingsForm && trawlex_replay::run_settings_form(setting, error) == trawlex_replay::FormResult::Failed) {
        fail("the settings dialog: %s", error.c_str());
        return false;
    }
    return true;
}

// After the replay: the window's text out, then the report from it, the
// counts and what could not be written; the run's exit status.
int finishRun(const replay::Options& o, replay::WindowOutput& output, replay::ReportLibrary& replayReport,
              replay::FileFailures& failures, const replay::Stats& stats, double elapsed, int status) {
    const bool live = !o.interface.empty();
    std::string error;
    const bool windowWritten = output.finish();
    if (!windowWritten) {
        fail("%s", output.error().c_str());
        status = 1;
    }
    // The report, from the window's text, after the account (also after
    // Ctrl-C live); not after the account was lost, as it would pass for the
    // whole.
    if (windowWritten && replayReport.wanted() &&
        replayReport.finish(kProgram, o.windowFile.empty() ? "the window" : o.windowFile, stdout) != 0)
        status = 1;
    // The summary, or the window when that was standard output and the last
    // write went unnoticed.
    if (windowWritten && !flushStandardOutput(error)) {
        fail("%s", error.c_str());
        status = 1;
    }

    if (o.stats) replay::printStats(stats, elapsed, stderr);
    if (status == 0) {
        const std::string where = live ? o.interface
                                  : o.captures.size() == 1 ? (o.captures.front() == "-" ? "standard input" : o.captures.front())
                                                         : "the captures";
        replay::reportSkipped(stats, where, !o.filter.empty(), stderr);
    }
    if (failures.count() > 0) {
        fail("%s", failures.summary().c_str());
        status = 1;
    }
    return status;
}

// --jobs: the captures are read here and their connections replayed by the
// workers; the merged window text then goes where a single run's goes.
int replayWithWorkers(const replay::Options& o, std::vector<std::unique_ptr<replay::CaptureSource>>& captures,
                      replay::WindowOutput& output, replay::ReportLibrary& replayReport, bool captureClock) {
    replay::FileFailures failures;
    const bool writesFiles = o.recording.save_images || o.recording.auto_log;
    replay::WorkerSetup setup;
    setup.pluginPath = o.plugin;
    setup.captureClock = captureClock;
    setup.handWindow = !o.noWindow || replayReport.wanted() || writesFiles;
    setup.verbose = o.verbose;
    setup.recording = o.recording;
    setup.recordingGiven = o.recordingGiven;
    replay::JobPool pool;
    WindowSinks sinks{o.noWindow ? nullptr : &output, replayReport.wanted() ? &replayReport : nullptr,
                      writesFiles ? &failures : nullptr};
    pool.setSink(windowSink, &sinks);
    std::string error;
    if (!pool.start(o.jobs, setup, error)) {
        fail("%s", error.c_str());
        return 1;
    }

    replay::installStopSignals();
    const replay::PluginFunctions none;
    replay::Replayer replayer(none, false);
    replayer.dispatch = &pool;
    replay::PacketWriter packetWriter;
    if (!o.packetFile.empty() && !packetWriter.open(o.packetFile.c_str())) {
        fail("%s: %s", o.packetFile.c_str(), std::strerror(errno));
        return 1;
    }
    if (!o.packetFile.empty()) replayer.packets = &packetWriter;
    ReportFrames reportFrames(replayReport);
    if (replayReport.wanted()) replayer.observer = &reportFrames;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    const bool progress = isatty(STDERR_FILENO) != 0;
    for (std::unique_ptr<replay::CaptureSource>& c : captures) {
        pool.framesMapped(c->mapped());
        replayReport.beginCapture(c->name());
        replay::replayCapture(*c, replayer, progress);
        c.reset();
    }
    // Every worker runs the end of the capture; what any of them wrote is
    // merged even when one of them died.
    if (!pool.finish()) status = 1;
    pool.merge();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!packetWriter.close()) status = 1;
    return finishRun(o, output, replayReport, failures, replayer.stats(), elapsed, status);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (| head) makes the next write fail with EPIPE,
    // which is reported like any failed write.
    signal(SIGPIPE, SIG_IGN);
    replay::Options o;
    std::string error;
    if (!replay::parseArguments(argc, argv, o, error)) {
        fail("%s", error.c_str());
        return 2;
    }
    if (o.help) {
        replay::usage(kProgram, stdout);
        if (!flushStandardOutput(error)) {
            fail("%s", error.c_str());
            return 1;
        }
        return 0;
    }

    o.plugin = absolutePath(o.plugin.empty() ? besideExecutable("Trawlex_dicom.so") : o.plugin);
    for (std::string& c : o.captures) c = absolutePath(c);
    if (!o.windowFile.empty()) o.windowFile = absolutePath(o.windowFile);
    if (!o.packetFile.empty()) o.packetFile = absolutePath(o.packetFile);
    report::Options reportOptions;
    reportOptions.summary = o.summary;
    reportOptions.jsonFile = absolutePath(o.jsonFile);
    reportOptions.reportDir = absolutePath(o.reportDir);
    reportOptions.filesDir = ".";  // the plug-in's directory, where its files land
    replay::ReportLibrary replayReport;
    if (reportOptions.any() && !replayReport.load(besideExecutable("trawlex_replay_report.so"), reportOptions, error)) {
        fail("%s", error.c_str());
        return 1;
    }

    // Every capture is opened (and read once) before anything runs.
    std::vector<std::unique_ptr<replay::CaptureSource>> captures;
    for (const std::string& path : o.captures) {
        captures.push_back(replay::openCapture(path, error));
        if (!captures.back()) {
            fail("%s", error.c_str());
            return 1;
        }
        if (!o.filter.empty() && !captures.back()->setFilter(o.filter, kProgram, error)) {
            fail("%s", error.c_str());
            return 2;
        }
    }

    // Every output is made ready before anything runs.
    const bool live = !o.interface.empty();
    FILE* windowOut = stdout;
    if (!o.windowFile.empty()) {
        windowOut = std::fopen(o.windowFile.c_str(), "wb");
        if (windowOut == nullptr) {
            fail("%s: %s", o.windowFile.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Live, what the plug-in writes goes out as it writes it, for tail -f and pipes.
    replay::WindowOutput output(windowOut, o.windowFile.empty() ? "standard output" : o.windowFile,
                                windowOut != stdout, o.raw, live);
    if (!o.directory.empty()) {
        if (!replay::makeDirectories(o.directory, error) || !replay::canCreateFiles(o.directory, error)) {
            fail("%s", error.c_str());
            return 1;
        }
        if (chdir(o.directory.c_str()) != 0) {
            fail("%s: cannot use as the working directory: %s", o.directory.c_str(), std::strerror(errno));
            return 1;
        }
    }
    if (!reportOptions.jsonFile.empty() && reportOptions.jsonFile != "-" &&
        !replay::canWriteFile(reportOptions.jsonFile, error)) {
        fail("%s", error.c_str());
        return 1;
    }
    if (!reportOptions.reportDir.empty() && (!replay::makeDirectories(reportOptions.reportDir, error) ||
                                             !replay::canCreateFiles(reportOptions.reportDir, error))) {
        fail("%s", error.c_str());
        return 1;
    }

    // The logger reads its configuration while the plug-in loads.
    if (o.haveDebugLog) {
        std::string commandLine = trawlex_host::command_line();
        commandLine += " -DEBUGLOG '" + o.debugLog + "'";
        trawlex_host::set_command_line(commandLine.c_str());
    }
    const bool captureClock = o.clock == 0 || (o.clock < 0 && !live);
    if (captureClock && !captures.empty()) {
        // Until the first frame arrives the plug-in's clock stands at the
        // capture's first frame, so load-time names are repeatable too.
        int64_t seconds = 0;
        int32_t micros = 0;
        captures.front()->firstFrameTime(seconds, micros);
        trawlex_host::set_clock(seconds, micros);
    }

    if (o.jobs > 0) return replayWithWorkers(o, captures, output, replayReport, captureClock);

    replay::LoadedPlugin plugin;
    if (!replay::loadPlugin(o.plugin, plugin, error)) {
        fail("%s", error.c_str());
        return 1;
    }
    const replay::PluginFunctions& exports = plugin.functions;

    if (o.verbose) {
        std::string text, pending;
        replay::WindowOutput::convert(exports.getDesc(), std::strlen(exports.getDesc()), pending, text);
        std::fprintf(stderr, "plug-in: %s\n", text.c_str());
    }
    exports.init(0);
    HWND__* window = trawlex_host::create_edit_control(false);
    // With --no-window the plug-in still writes its window when a report
    // wants its text or when it may write files, whose failures it reports
    // there and nowhere else; the text is then read, not shown.
    // Only a plug-in that may write files reports files it could not write.
    replay::FileFailures failures;
    const bool writesFiles = o.recording.save_images || o.recording.auto_log || o.settingsForm;
    WindowSinks sinks{o.noWindow ? nullptr : &output, replayReport.wanted() ? &replayReport : nullptr,
                      writesFiles ? &failures : nullptr};
    trawlex_host::set_edit_observer(window, windowSink, &sinks);
    if (!o.keepDebugLog) exports.setHwnd(o.noWindow && !replayReport.wanted() && !writesFiles ? nullptr : window);
    if (!setRecordingOptions(o, exports.setting)) return 1;

    replay::installStopSignals();
    replay::Replayer replayer(exports, captureClock);
    replay::PacketWriter packetWriter;
    if (!o.packetFile.empty() && !packetWriter.open(o.packetFile.c_str())) {
        fail("%s: %s", o.packetFile.c_str(), std::strerror(errno));
        return 1;
    }
    if (!o.packetFile.empty()) replayer.packets = &packetWriter;
    ReportFrames reportFrames(replayReport);
    if (replayReport.wanted()) replayer.observer = &reportFrames;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (live) {
        replayReport.beginCapture(o.interface);
        status = replay::captureLive(
            {o.interface, o.filter, o.count, o.seconds, !o.noPromiscuous, o.bufferKiB}, replayer);
    } else {
        const bool progress = isatty(STDERR_FILENO) != 0;
        for (std::unique_ptr<replay::CaptureSource>& c : captures) {
            replayReport.beginCapture(c->name());
            replay::replayCapture(*c, replayer, progress);
            c.reset();
        }
    }
    // The capture has ended (its last frame, Ctrl-C, --count or --seconds):
    // started afresh as for a new capture, the plug-in names what the end
    // cut off while its window is still shown.
    exports.init(0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!packetWriter.close()) status = 1;

    replay::unloadPlugin(plugin);
    trawlex_host::destroy_window(window);
    return finishRun(o, output, replayReport, failures, replayer.stats(), elapsed, status);
}
