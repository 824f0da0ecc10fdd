// --jobs N: the capture is read here once and each TCP connection (both of
// its directions) handed to one of N worker processes, each running a
// plug-in of its own as a single run does. Each worker sends back what its
// plug-in writes to its window, tagged with the frame being handed over
// then; the pieces are merged in the order a single run writes them.
#pragma once

#include "host/recording_choice.h"
#include "host/replay.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace replay {

struct WorkerSetup {
    std::string pluginPath;
    bool captureClock = true;
    bool handWindow = true;  // the plug-in gets a window (else setHwnd(nullptr))
    bool verbose = false;    // the first worker shows the plug-in's description
    trawlex_replay::RecordingChoice recording;
    bool recordingGiven = false;
    // Where each worker's plug-in writes its files (in DIR/1, DIR/2 ...): the
    // merge moves them here under the names a single run gives them.
    std::string workDirectory;
};

class JobPool : public FrameDispatch {
public:
    struct Ring;
    JobPool() = default;
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Starts count workers and waits until each has its plug-in loaded and
    // set; false with the first one's one-line reason in error.
    bool start(unsigned count, const WorkerSetup& setup, std::string& error);
    void deliver(const ParsedFrame& parsed, const pcap_pkthdr& header, uint32_t frameNumber) override;
    // The capture's frames lie in a mapping the workers share (made before
    // they started): only where each payload lies goes down the pipe, not its bytes.
    void framesMapped(bool mapped) { m_mapped = mapped; }
    // Ends every worker's capture (their plug-ins write what the end cut
    // off) and waits for them. False when one did not end well, each such
    // named on standard error by its number, process and status or signal.
    bool finish();
    // Where the merged window text goes, piece by piece as the plug-ins wrote
    // it, in the order a single run writes it: as the replay goes on, and
    // what the end of the capture wrote at merge(); before start().
    void setSink(void (*sink)(void* context, const char* bytes, size_t length), void* context) {
        m_sink = sink;
        m_sinkContext = context;
    }
    // After finish(): what the end of the capture wrote, and the files moved in.
    void merge();

private:
    struct Queued {
        uint64_t tag;
        uint32_t kind;
        std::string text;
    };
    struct Worker {
        pid_t pid = -1;
        int frames = -1;  // the pipe the frames go down
        int text = -1;    // its bell: what its plug-in wrote is in ring, tagged
        int room = -1;    // told when it may write on
        Ring* ring = nullptr;
        std::vector<uint8_t> pending;
        uint64_t pendingFrom = 0;  // the first frame in pending
        bool lost = false;  // its pipe broke: it gets nothing more
        std::string inbox;  // read, not yet a whole piece
        std::deque<Queued> queue;
        std::vector<Queued> ends;  // what the end of the capture wrote
        int64_t acknowledged = -1;  // the frame its last mark named
        std::deque<uint64_t> unacknowledged;  // frames sent it, beyond that
    };
    struct FileMade {
        size_t worker;
        std::string name;
    };
    void send(Worker& worker, const void* bytes, size_t length);
    void sendAll(Worker& worker, const void* bytes, size_t length);
    void flush(Worker& worker);
    void pump(int writable, bool wait);
    void take(size_t worker);
    uint64_t safeFrom(const Worker& worker) const;
    void emit();
    void stopAll();
    void placeFiles(const std::vector<FileMade>& made);

    std::vector<Worker> m_workers;
    std::vector<FileMade> m_made;
    void (*m_sink)(void* context, const char* bytes, size_t length) = nullptr;
    void* m_sinkContext = nullptr;
    std::string m_workDirectory;
    uint64_t m_sequence = 0;  // frames handed over so far, in every capture
    int64_t m_lastSeconds = 0;
    int32_t m_lastMicros = 0;
    bool m_clockSet = false;
    bool m_mapped = false;
};

}  // namespace replay
