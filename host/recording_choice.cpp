#include "host/recording_choice.h"

#include <sstream>

namespace trawlex_replay {

namespace {

struct RecordWord {
    const char* word;
    bool RecordingChoice::*flag;
};

const RecordWord kRecordWords[] = {
    {"all", &RecordingChoice::record_all}, {"storage", &RecordingChoice::storage},
    {"worklist", &RecordingChoice::worklist}, {"print", &RecordingChoice::print},
    {"qr", &RecordingChoice::qr},           {"other", &RecordingChoice::other},
};

std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string known_words() {
    std::string list;
    for (const RecordWord& w : kRecordWords) {
        if (!list.empty()) list += ", ";
        list += w.word;
    }
    return list;
}

}  // namespace

bool parse_record_list(const std::string& text, RecordingChoice& choice, std::string& error) {
    RecordingChoice parsed = choice;
    for (const RecordWord& w : kRecordWords) parsed.*w.flag = false;

    std::istringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        const std::string word = trim(item);
        const RecordWord* found = nullptr;
        for (const RecordWord& w : kRecordWords)
            if (word == w.word) found = &w;
        if (found == nullptr) {
            error = (word.empty() ? std::string("empty record category") : "unknown record category '" + word + "'") +
                    " (expected a comma-separated list of " + known_words() + ")";
            return false;
        }
        parsed.*found->flag = true;
        any = true;
    }
    if (!any || text.back() == ',') {
        error = "empty record category (expected a comma-separated list of " + known_words() + ")";
        return false;
    }
    choice = parsed;
    return true;
}

RecordingChoice boxes_to_tick(const RecordingChoice& choice) {
    RecordingChoice wanted = choice;
    if (wanted.record_all) wanted.storage = wanted.worklist = wanted.print = wanted.qr = wanted.other = false;
    return wanted;
}

}  // namespace trawlex_replay
