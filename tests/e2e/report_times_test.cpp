// The report's times against the capture's: every message's time is the
// capture time of the frame holding its first byte, its end time that of the
// frame holding its last byte, and every latency runs
// from the request's first byte to the response's, as tests/e2e/capture_truth.py
// (a reader of its own, without the plug-in) finds them. Compared on every
// bundled capture whose streams are whole from their SYN, in the replay's own
// records and in trawlex-report's from the window text and the capture.
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string field(const std::string& record, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = record.find(key);
    if (at == std::string::npos) return "";
    size_t from = at + key.size(), to = from;
    if (record[from] == '"') {
        to = record.find('"', from + 1);
        return record.substr(from + 1, to - from - 1);
    }
    while (to < record.size() && record[to] != ',' && record[to] != '}') ++to;
    return record.substr(from, to - from);
}

struct Truth {
    // The first and the last byte's frame times of each message, in order.
    std::map<std::tuple<std::string, std::string, std::string, std::string>, std::vector<std::pair<long long, long long>>>
        times;
    bool whole = true;  // every direction from its SYN, nothing missing
};

Truth truthOf(const std::string& capture) {
    Truth t;
    std::istringstream in(commandOutput("python3 " + std::string(TRAWLEX_SOURCE_DIR) + "/tests/e2e/capture_truth.py times " +
                                        capture));
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::string kind, s, d, a, b;
        long long first = 0, last = 0;
        words >> kind >> s >> d;
        if (kind == "direction") {
            words >> a >> b >> b >> b;
            t.whole = t.whole && a == "syn" && b == "missing=0";
        } else if (kind == "message") {
            words >> a >> b >> first >> last;
            t.times[std::make_tuple(s, d, a, b)].push_back({first, last});
        }
    }
    return t;
}

// Checks the records' message times and latencies; the number of latencies compared.
size_t compare(const std::string& records, const Truth& truth, const std::string& what) {
    std::map<std::tuple<std::string, std::string, std::string, std::string>, size_t> seen;
    std::map<std::pair<std::string, std::string>, long long> truthByMessage;  // (association, index) -> first byte
    std::vector<std::string> responses;
    std::istringstream in(records);
    for (std::string r; std::getline(in, r);) {
        if (field(r, "type") != "message") continue;
        const bool response = field(r, "event") == "response";
        const auto key = std::make_tuple(field(r, "source"), field(r, "destination"), field(r, "command_field"),
                                         field(r, response ? "responds_to_message_id" : "message_id"));
        const auto it = truth.times.find(key);
        const size_t n = seen[key]++;
        if (it == truth.times.end() || n >= it->second.size()) continue;
        EXPECT_EQ(field(r, "time_us"), std::to_string(it->second[n].first)) << what << ": " << r;
        EXPECT_EQ(field(r, "end_time_us"), std::to_string(it->second[n].second)) << what << ": " << r;
        truthByMessage[{field(r, "association"), field(r, "index")}] = it->second[n].first;
        if (response && field(r, "latency_us") != "null") responses.push_back(r);
    }
    size_t compared = 0;
    for (const std::string& r : responses) {
        const auto request = truthByMessage.find({field(r, "association"), field(r, "answers")});
        if (request == truthByMessage.end()) continue;
        EXPECT_EQ(field(r, "latency_us"), std::to_string(truthByMessage[{field(r, "association"), field(r, "index")}] -
                                                         request->second))
            << what << ": " << r;
        ++compared;
    }
    return compared;
}

TEST(ReportTimes, LatenciesAreTheCapturesFirstBytes) {
    std::vector<std::string> names;
    if (DIR* d = opendir((std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures").c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pcap") == 0) names.push_back(name);
        }
        closedir(d);
    }
    size_t captures = 0, latencies = 0;
    for (const std::string& name : names) {
        const Truth truth = truthOf(captureFile(name));
        if (!truth.whole) continue;
        ++captures;
        const std::string work = scratchDirectory("times");
        const RunResult host = runIn(work, replayBinary(),
                                     "--clock capture --window window.txt --json host.jsonl " + captureFile(name));
        ASSERT_EQ(host.status, 0) << name << ": " << host.err;
        latencies += compare(readWholeFile(work + "/host.jsonl"), truth, name + " (replay)");
        const RunResult report = runIn(work, std::string(TRAWLEX_BIN_DIR) + "/trawlex-report",
                                       "--json report.jsonl --capture " + captureFile(name) + " window.txt");
        ASSERT_EQ(report.status, 0) << name << ": " << report.err;
        compare(readWholeFile(work + "/report.jsonl"), truth, name + " (trawlex-report)");
    }
    // The loopback captures and the clean network ones at least.
    EXPECT_GE(captures, 25u);
    EXPECT_GE(latencies, 60u);
}

}  // namespace
