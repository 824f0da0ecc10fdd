// trawlex-replay's command line: one table of options (name, value, help
// and what each sets), from which both the parser and --help are made.
#pragma once

#include "host/recording_choice.h"

#include <cstdio>
#include <string>
#include <vector>

namespace replay {

struct Options {
    std::vector<std::string> captures;  // "-" is standard input
    std::string plugin;
    std::string interface;
    std::string filter;
    std::string directory;
    std::string windowFile;
    std::string debugLog;
    std::string packetFile;
    bool haveDebugLog = false;
    long long count = -1;
    double seconds = -1;
    bool noPromiscuous = false;  // -p
    long long bufferKiB = -1;    // -B; negative: the live capture's default
    bool verbose = false;
    bool noWindow = false;
    bool keepDebugLog = false;
    bool raw = false;
    bool stats = false;
    bool summary = false;      // --summary: the report reader's summary at the end
    std::string jsonFile;      // --json FILE
    std::string reportDir;     // --report DIR
    bool help = false;
    unsigned jobs = 0;  // --jobs N; 0: the plug-in runs in this process
    int clock = -1;  // -1 default, 0 capture, 1 wall
    trawlex_replay::RecordingChoice recording;
    bool recordingGiven = false;  // any recording option: the dialog is driven
    bool settingsForm = false;
};

// Reads argv into o. Options that take a value accept it as the next word or,
// for the long ones, after '=' (--record=storage). False with a one-line
// reason in error.
bool parseArguments(int argc, char** argv, Options& o, std::string& error);

void usage(const char* program, FILE* out);

}  // namespace replay
