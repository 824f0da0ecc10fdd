// Packets of different connections on different threads at once, as a host
// may deliver them (one connection on one thread at a time): several threads
// each replay a real capture on addresses of their own, another opens and
// closes short associations, another changes the recording options. Built
// with -DTRAWLEX_SANITIZE=thread this runs under ThreadSanitizer.
#include "conversation/analyser.h"
#include "face/exports.h"
#include "account/options.h"
#include "tests/scratch.h"

#include "pdu_test_util.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace {

const std::string kCaptures = std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/";

// Moves a record's addresses from 127.0.0.x to 127.net.0.x, so that each
// thread's connections are its own.
void readdress(Bytes& record, uint8_t net) {
    record[21] = net;
    record[25] = net;
}

void replayFrames(std::vector<CaptureFrame> frames, uint8_t net, unsigned rounds) {
    for (CaptureFrame& f : frames) readdress(f.record, net);
    for (unsigned r = 0; r < rounds; ++r) {
        for (const CaptureFrame& f : frames)
            Trawlex_PlugIn_onDataEx(f.record.data(), f.payload.empty() ? nullptr : f.payload.data(),
                                    static_cast<int32_t>(f.payload.size()), f.number);
    }
}

// Entries begin with a timestamp line and end in an empty line. Pieces of
// entries written on several threads at once would show as an entry cut off
// before its empty line by the next one. The one entry that may end without
// it is a shortened C-STORE record whose data set's message was recorded in
// full (the option changed in between): the next entry is then that message's,
// of the same direction. Returns the first entry that breaks this; empty when
// none does.
std::string firstBrokenEntry(const std::string& text) {
    static const std::regex stamp("(^|\n)\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] - ");
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stamp); it != std::sregex_iterator(); ++it)
        starts.push_back(static_cast<size_t>(it->position()) + it->length(1));
    if (starts.empty() || starts[0] != 0) return text.substr(0, 200);
    auto direction = [&](size_t start) {
        const size_t line = text.find("\r\n", start) + 2;
        const size_t arrowEnd = text.find(' ', text.find(" ---> ", line) + 6);
        return text.substr(line, arrowEnd - line);
    };
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const std::string entry = text.substr(starts[i], end - starts[i]);
        if (entry.size() >= 4 && entry.compare(entry.size() - 4, 4, "\r\n\r\n") == 0) continue;
        if (i + 1 < starts.size() && direction(starts[i]) == direction(starts[i + 1])) continue;
        return entry;
    }
    return std::string();
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        m_previous = here;
        m_scratch = scratchDirectory("threads");
        ASSERT_EQ(chdir(m_scratch.c_str()), 0);  // saved images and logs land here
    }
    void TearDown() override {
        theAnalyser().clear();
        resetRecordingOptions();
        if (chdir(m_previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << m_previous;
        std::filesystem::remove_all(m_scratch);
    }
    std::string m_previous, m_scratch;
};

TEST_F(Threads, ConnectionsOnSeveralThreadsAtOnce) {
    const char* const files[] = {"store_two.pcap", "print.pcap", "find_worklist.pcap", "get.pcap", "two_assoc.pcap",
                                 "services.pcap"};
    std::vector<std::vector<CaptureFrame>> captures;
    for (const char* name : files) {
        std::vector<CaptureFrame> frames;
        std::string error;
        ASSERT_TRUE(readCaptureFrames(kCaptures + name, frames, error)) << name << ": " << error;
        captures.push_back(std::move(frames));
    }
    std::vector<CaptureFrame> echo;
    std::string error;
    ASSERT_TRUE(readCaptureFrames(kCaptures + "echo.pcap", echo, error)) << error;

    WindowCapture window;
    Trawlex_PlugIn_init(0);
    g_saveImages = 1;
    g_autoSaveLog = 1;

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < captures.size(); ++i)
        threads.emplace_back(replayFrames, captures[i], static_cast<uint8_t>(10 + i), 3u);
    // Short associations come and go beside them, each on addresses of its own.
    std::thread churn([&] {
        for (unsigned n = 0; n < 40; ++n) replayFrames(echo, static_cast<uint8_t>(100 + n), 1);
    });
    // The user changes the options meanwhile (the dialog sets them on its own thread).
    std::thread options([&] {
        for (unsigned n = 0; !done.load(); ++n) {
            g_simpleRecord = static_cast<int32_t>(n & 1);
            // Every category but MPPS still selects the stores and prints checked below,
            // whichever mask their association meets; verification needs them all.
            g_recordMask = (n & 2) != 0 ? static_cast<uint32_t>(kRecordAll)
                                        : static_cast<uint32_t>(kRecordAll & ~kRecordMpps);
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads) t.join();
    churn.join();
    done = true;
    options.join();

    // Which associations met which options depends on the scheduling; one
    // more association after the others shows the account still whole.
    resetRecordingOptions();
    replayFrames(echo, 250, 1);

    const std::string text = window.text();
    EXPECT_NE(text.find("PDATATF - C_STORE"), std::string::npos);  // full or shortened record
    EXPECT_NE(text.find("N_SET_RQ"), std::string::npos);
    EXPECT_NE(text.find("C_ECHO_RQ"), std::string::npos);
    EXPECT_FALSE(std::filesystem::is_empty(m_scratch));
    EXPECT_EQ(firstBrokenEntry(text), "") << "an entry reached the window in pieces";
}

// The host hands over its window (or none) while other threads write: the
// debug log file that setting the output closes is never written meanwhile,
// and every text lands whole wherever it lands.
TEST_F(Threads, OutputChangesWhileThreadsWrite) {
    static const char kLine[] = "one whole line of text\r\n";
    WindowCapture window;
    std::atomic<unsigned> writing{3};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            for (unsigned i = 0; i < 3000; ++i) theLogger().write(2, 0, kLine);
            --writing;
        });
    for (unsigned n = 0; writing.load() > 0; ++n) {
        const std::string name = "debug_" + std::to_string(n % 4) + ".txt";
        theLogger().setOutput(cLogger::File, const_cast<char*>(name.c_str()));
        std::this_thread::yield();
        theLogger().setOutput(cLogger::Window, window.handle());
    }
    for (std::thread& t : writers) t.join();
    theLogger().setOutput(cLogger::Off, nullptr);

    auto wholeLines = [&](const std::string& text) {
        for (size_t at = 0; at < text.size(); at += sizeof kLine - 1)
            if (text.compare(at, sizeof kLine - 1, kLine) != 0) return false;
        return true;
    };
    EXPECT_TRUE(wholeLines(window.text()));
    for (unsigned n = 0; n < 4; ++n) {
        const std::string name = "debug_" + std::to_string(n) + ".txt";
        if (!std::filesystem::exists(name)) continue;
        std::ifstream in(name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(wholeLines(text)) << name;
    }
}

}  // namespace
