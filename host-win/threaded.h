// The threaded replay: the plug-in driven as a multi-threaded host drives it.
#pragma once

#include "host/recording_choice.h"

#include <cstdio>

#include <string>

struct ThreadedRun {
    std::string plugin;         // the DLL
    std::string packets;        // the packet file
    std::string directory;      // round<K>/ and reload/ are made in it
    std::string defaultsScript; // settings script played right after the reload
    unsigned workers = 2;
    trawlex_replay::RecordingChoice recording;
};

// Splits the packets by connection and replays them on the given number of
// worker threads and on this thread, which owns the edit control and the
// settings dialog and delivers too. Each thread takes one connection at a time,
// in capture order; every worker exits at the end of its round. Round 1 sets
// the recording options through the dialog again while the packets go in;
// round 2 besides hands the plug-in no window and the window again, over and
// over. init is called between the rounds. Then the DLL is freed (it must be
// gone from the process), loaded again, the defaults script is played against
// its dialog and the reload round replays once more. Each round's window text
// is written to <round>.window.txt beside its directory. 0 when everything ran.
int runThreaded(const ThreadedRun& run, FILE* report);
