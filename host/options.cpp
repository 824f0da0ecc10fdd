#include "host/options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace replay {

namespace {

bool number(const std::string& name, const std::string& text, double& out, std::string& error) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || !(out >= 0)) {
        error = name + " takes a number, not '" + text + "'";
        return false;
    }
    return true;
}

// A whole number of KiB that pcap_set_buffer_size can take as bytes.
bool bufferSize(const std::string& name, const std::string& text, Options& o, std::string& error) {
    char* end = nullptr;
    const long long kib = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || kib < 1 || kib > INT_MAX / 1024) {
        error = name + " takes a whole number of KiB from 1 to " + std::to_string(INT_MAX / 1024) + ", not '" +
                text + "'";
        return false;
    }
    o.bufferKiB = kib;
    return true;
}

bool recordingSwitch(Options& o, bool trawlex_replay::RecordingChoice::*flag) {
    o.recording.*flag = true;
    o.recordingGiven = true;
    return true;
}

struct OptionRow {
    const char* name;
    const char* value;  // the value's name in the help; null for a switch
    const char* help;   // lines after the first start with '\n'
    bool (*apply)(Options& o, const std::string& value, std::string& error);
};

const OptionRow kOptions[] = {
    {"--plugin", "PATH", "the plug-in to load (default: Trawlex_dicom.so beside this program)",
     [](Options& o, const std::string& v, std::string&) { return o.plugin = v, true; }},
    {"-i", "IFACE", "capture live on IFACE instead of reading capture files",
     [](Options& o, const std::string& v, std::string&) { return o.interface = v, true; }},
    {"--filter", "BPF", "hand over only the frames that match BPF (live and from files)",
     [](Options& o, const std::string& v, std::string&) { return o.filter = v, true; }},
    {"--count", "N", "stop a live capture after N frames",
     [](Options& o, const std::string& v, std::string& e) {
         double d;
         if (!number("--count", v, d, e)) return false;
         o.count = static_cast<long long>(d);
         return true;
     }},
    {"--seconds", "S", "stop a live capture after S seconds",
     [](Options& o, const std::string& v, std::string& e) { return number("--seconds", v, o.seconds, e); }},
    {"-p", nullptr, "do not put the interface into promiscuous mode, as tcpdump -p (also --no-promiscuous-mode)",
     [](Options& o, const std::string&, std::string&) { return o.noPromiscuous = true; }},
    {"--no-promiscuous-mode", nullptr, nullptr,
     [](Options& o, const std::string&, std::string&) { return o.noPromiscuous = true; }},
    {"-B", "KiB", "the kernel's capture buffer, in KiB as tcpdump -B (default 32768; also --buffer-size)",
     [](Options& o, const std::string& v, std::string& e) { return bufferSize("-B", v, o, e); }},
    {"--buffer-size", "KiB", nullptr,
     [](Options& o, const std::string& v, std::string& e) { return bufferSize("--buffer-size", v, o, e); }},
    {"-C", "DIR", "run the plug-in in DIR (logs and saved files land there; created if missing)",
     [](Options& o, const std::string& v, std::string&) { return o.directory = v, true; }},
    {"--clock", "capture|wall", "the local time the plug-in sees (default: capture for files, wall live)",
     [](Options& o, const std::string& v, std::string& e) {
         if (v == "capture" || v == "wall") return o.clock = v == "wall", true;
         e = "--clock takes capture or wall, not '" + v + "'";
         return false;
     }},
    {"--window", "FILE", "write the window's text to FILE instead of standard output",
     [](Options& o, const std::string& v, std::string&) { return o.windowFile = v, true; }},
    {"--raw", nullptr, "write the window's bytes as the plug-in wrote them (GBK, CR LF)",
     [](Options& o, const std::string&, std::string&) { return o.raw = true; }},
    {"--write-packets", "FILE", "also write every packet handed to the plug-in to FILE",
     [](Options& o, const std::string& v, std::string&) { return o.packetFile = v, true; }},
    {"--no-window", nullptr, "show no window text (logs and saved files are still written)",
     [](Options& o, const std::string&, std::string&) { return o.noWindow = true; }},
    {"--debuglog", "TEXT", "hand the plug-in a debug configuration, as -DEBUGLOG 'TEXT' on its command line",
     [](Options& o, const std::string& v, std::string&) { return o.debugLog = v, o.haveDebugLog = true; }},
    {"--keep-debug-log", nullptr, "never hand over a window, so the debug configuration stays in force",
     [](Options& o, const std::string&, std::string&) { return o.keepDebugLog = true; }},
    {"--save-images", nullptr, "save C-STORE data sets as .dcm and film-print images as print_NN.jpg",
     [](Options& o, const std::string&, std::string&) {
         return recordingSwitch(o, &trawlex_replay::RecordingChoice::save_images);
     }},
    {"--auto-log", nullptr, "write one log file per association",
     [](Options& o, const std::string&, std::string&) {
         return recordingSwitch(o, &trawlex_replay::RecordingChoice::auto_log);
     }},
    {"--simple", nullptr, "the shortened account",
     [](Options& o, const std::string&, std::string&) {
         return recordingSwitch(o, &trawlex_replay::RecordingChoice::simple);
     }},
    {"--record", "LIST", "record all (default) or any of storage,worklist,print,qr,other",
     [](Options& o, const std::string& v, std::string& e) {
         if (!trawlex_replay::parse_record_list(v, o.recording, e)) return e = "--record: " + e, false;
         return o.recordingGiven = true;
     }},
    {"--settings", nullptr,
     "set the recording options in the plug-in's settings dialog, shown as a form\n"
     "on the terminal (the controlling one when the output goes elsewhere)",
     [](Options& o, const std::string&, std::string&) { return o.settingsForm = true; }},
    {"--summary", nullptr, "at the end, the summary of the associations and messages on standard output",
     [](Options& o, const std::string&, std::string&) { return o.summary = true; }},
    {"--json", "FILE", "at the end, one JSON line per association event and DIMSE message to FILE",
     [](Options& o, const std::string& v, std::string&) { return o.jsonFile = v, true; }},
    {"--report", "DIR", "at the end, an HTML report in DIR/index.html",
     [](Options& o, const std::string& v, std::string&) { return o.reportDir = v, true; }},
    {"--jobs", "N",
     "hand each TCP connection to one of N worker processes, each with its own plug-in\n"
     "(1 to 256); the outputs are those of a single run",
     [](Options& o, const std::string& v, std::string& e) {
         char* end = nullptr;
         const long n = std::strtol(v.c_str(), &end, 10);
         if (v.empty() || *end != '\0' || n < 1 || n > 256) {
             e = "--jobs takes a whole number from 1 to 256, not '" + v + "'";
             return false;
         }
         o.jobs = static_cast<unsigned>(n);
         return true;
     }},
    {"--stats", nullptr, "print frame counts, payload bytes and speed on standard error at the end",
     [](Options& o, const std::string&, std::string&) { return o.stats = true; }},
    {"--verbose", nullptr, "show the plug-in's description",
     [](Options& o, const std::string&, std::string&) { return o.verbose = true; }},
    {"-h", nullptr, "this text (also --help)",
     [](Options& o, const std::string&, std::string&) { return o.help = true; }},
    {"--help", nullptr, nullptr, [](Options& o, const std::string&, std::string&) { return o.help = true; }},
};

const OptionRow* findOption(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace

bool parseArguments(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() < 2 || word[0] != '-') {
            o.captures.push_back(word);  // "-" is standard input
            continue;
        }
        const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const OptionRow* row = findOption(name);
        if (row == nullptr) {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
        std::string value;
        if (row->value == nullptr) {
            if (equals != std::string::npos) {
                error = name + " takes no value";
                return false;
            }
        } else if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        if (!row->apply(o, value, error)) return false;
        if (o.help) return true;
    }
    if (o.interface.empty() && o.captures.empty()) {
        error = "no capture file given (see --help)";
        return false;
    }
    if (!o.interface.empty() && !o.captures.empty()) {
        error = "give capture files or -i IFACE, not both";
        return false;
    }
    if (o.interface.empty() && (o.count >= 0 || o.seconds >= 0)) {
        error = "--count and --seconds go with -i IFACE";
        return false;
    }
    if (o.interface.empty() && (o.noPromiscuous || o.bufferKiB >= 0)) {
        error = "-p and -B go with -i IFACE";
        return false;
    }
    if (o.jobs > 0 && !o.interface.empty()) {
        error = "--jobs goes with capture files, not -i IFACE";
        return false;
    }
    if (o.jobs > 0 && o.settingsForm) {
        error = "--jobs and --settings do not go together (each worker would show the dialog); give the recording options";
        return false;
    }
    if (o.jobs > 0 && o.keepDebugLog) {
        error = "--jobs and --keep-debug-log do not go together (the workers' debug output would interleave)";
        return false;
    }
    size_t standardInputs = 0;
    for (const std::string& c : o.captures) standardInputs += c == "-";
    if (standardInputs > 1) {
        error = "standard input (-) can be read once only";
        return false;
    }
    return true;
}

void usage(const char* program, FILE* out) {
    std::fprintf(out,
                 "usage: %s [options] CAPTURE...\n"
                 "       %s [options] -i IFACE [-p] [-B KiB] [--filter BPF] [--count N] [--seconds S]\n"
                 "A CAPTURE is a pcap or pcapng file, a FIFO or - for standard input, gzip-compressed or not.\n"
                 "options (a long option's value may also follow '=', as in --record=storage):\n",
                 program, program);
    for (const OptionRow& row : kOptions) {
        if (row.help == nullptr) continue;
        std::string left = std::string(row.name) + (row.value != nullptr ? std::string(" ") + row.value : "");
        const char* help = row.help;
        for (;;) {
            const char* newline = std::strchr(help, '\n');
            const size_t length = newline != nullptr ? static_cast<size_t>(newline - help) : std::strlen(help);
            std::fprintf(out, "  %-20s %.*s\n", left.c_str(), static_cast<int>(length), help);
            if (newline == nullptr) break;
            left.clear();
            help = newline + 1;
        }
    }
}

}  // namespace replay
