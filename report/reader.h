// Reads the plug-in's account (window texts written by the replay host, GBK or
// UTF-8, and association log files) into records, with capture times taken from
// the frames the window's Idx values name.
#pragma once

#include "report/frames.h"
#include "report/records.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace report {

// One account text with the name it is reported under.
struct AccountText {
    std::string name;   // as given: a file name may be GBK
    std::string bytes;  // as read: GBK or UTF-8, CR LF or LF
    bool gbk = false;   // known to be GBK (the plug-in's own bytes), else decided on the whole text
    std::string path;   // when set, the text is read from this file as it is parsed, not from bytes
};

class Reader {
public:
    // frames may be empty: times then come from the entries' stamps.
    explicit Reader(const Frames& frames) : m_frames(frames) {}

    // Reads one account into the records. False with error set (one line,
    // naming the file and the cause).
    bool read(const AccountText& text, Account& account, std::string& error);

    // Links responses to requests, computes latencies, and names the files the
    // plug-in saved, looked up in filesDir; heldBefore: the names that were in
    // it before the run (none are this run's). Call once after every read.
    void finish(Account& account, const std::string& filesDir, const std::set<std::string>& heldBefore);

private:
    const Frames& m_frames;
    size_t m_frameFile = 0;  // the capture file the window's Idx values are in now
};


}  // namespace report
