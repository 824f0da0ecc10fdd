// The text summary: one block per association, then the totals; aligned
// columns no wider than 100 characters.
#include "report/format.h"
#include "report/names.h"
#include "report/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace report {
namespace {

constexpr size_t kWidth = 100;
constexpr size_t kContextsInFull = 12;
const char* const kIndent = "             ";  // under the labels' values

void line(FILE* out, std::string text) {
    text = fit(text, kWidth, false);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(out, "%s\n", text.c_str());
}

std::string label(const char* name) { return fit(std::string("  ") + name, 13); }

// "name n, name n, ..." wrapped under the label.
void counts(FILE* out, const char* name, const std::vector<std::pair<std::string, int>>& items) {
    std::string text = label(name);
    bool first = true;
    for (const auto& item : items) {
        const std::string piece = item.first + " " + std::to_string(item.second);
        if (!first && width(text) + 2 + width(piece) > kWidth) {
            line(out, text + ",");
            text = kIndent;
            first = true;
        }
        text += (first ? "" : ", ") + piece;
        first = false;
    }
    line(out, text);
}

std::vector<std::pair<std::string, int>> commandCounts(const std::vector<const Association*>& list) {
    std::vector<std::pair<std::string, int>> items;
    for (const Association* a : list)
        for (const Message& m : a->messages) {
            const std::string c = m.command.empty() ? "unknown" : m.command;
            auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first == c; });
            if (it == items.end()) items.emplace_back(c, 1);
            else ++it->second;
        }
    return items;
}

void statuses(FILE* out, const std::vector<const Association*>& list) {
    const std::vector<StatusCount> unusual = unusualStatuses(list);
    for (StatusKind kind : {StatusKind::Failure, StatusKind::Warning, StatusKind::Cancel}) {
        const char* name = kind == StatusKind::Failure ? "Failures" : kind == StatusKind::Warning ? "Warnings" : "Cancelled";
        bool first = true;
        for (const StatusCount& c : unusual) {
            if (statusKind(c.status) != kind) continue;
            std::string meaning = statusMeaning(c.commandField, c.status);
            line(out, (first ? label(name) : std::string(kIndent)) + fit(c.service, 16) + statusHex(c.status) + "  " +
                          meaning + " ×" + std::to_string(c.count) +
                          (c.errorComment.empty() ? "" : " (\"" + c.errorComment + "\")"));
            first = false;
        }
    }
}

void latencyTable(FILE* out, const std::vector<const Association*>& list, bool captureTimes) {
    const std::vector<LatencyStats> stats = latencies(list);
    if (stats.empty()) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s%-18s %6s %11s %11s %11s%s", label("Latency").c_str(), "service", "n", "p50 ms",
                  "p95 ms", "max ms", captureTimes ? "" : "  (times to the second)");
    line(out, text);
    for (const LatencyStats& s : stats) {
        std::snprintf(text, sizeof text, "%s%-18s %6zu %11s %11s %11s", kIndent, fit(s.service, 18).c_str(),
                      s.samples.size(), millis(s.percentile(50)).c_str(), millis(s.percentile(95)).c_str(),
                      millis(s.samples.back()).c_str());
        line(out, text);
    }
}

std::string resultText(const std::string& result) {
    if (result == "Accept") return "accepted";
    if (result == "Reject AbstractSyntax") return "rejected AS";
    if (result == "Reject TransferSyntax") return "rejected TS";
    return "rejected";
}

std::string duration(const Association& a, bool captureTimes) {
    if (!captureTimes) return seconds(a.endUs() - a.startUs());
    return span(a.endUs() - a.startUs());
}

void association(FILE* out, const Association& a, bool captureTimes) {
    const Source& start = a.haveRequest ? a.requestAt : a.haveAnswer ? a.answerAt
                          : a.messages.empty() ? a.endAt : a.messages.front().at;
    const std::string ending = endingText(a);
    line(out, "Association " + std::to_string(a.number) + "  " + timeText(start) + "  " + duration(a, captureTimes) + "  " + ending);
    line(out, "  " + (a.callingAe.empty() ? std::string("?") : a.callingAe) + " " + a.requester + " -> " +
                  (a.calledAe.empty() ? std::string("?") : a.calledAe) + " " + a.acceptor);
    if (!a.logFile.empty()) line(out, label("Log file") + a.logFile);

    // Contexts: the answer's result for every proposed context. A long list
    // shows those the messages used and those not accepted, and counts the rest.
    // An ID is a byte: looked up by it, a hundred contexts per association cost no search.
    const AcceptedContext* answerOf[256] = {};
    bool proposed[256] = {}, usedIds[256] = {};
    auto inByte = [](int id) { return id >= 0 && id < 256; };
    std::map<int, const AcceptedContext*> answers;  // the IDs a byte does not hold, from a broken account
    for (const AcceptedContext& c : a.accepted) {
        if (inByte(c.id)) answerOf[c.id] = &c;
        else answers[c.id] = &c;
    }
    auto answerFor = [&](int id) -> const AcceptedContext* {
        if (inByte(id)) return answerOf[id];
        const auto it = answers.find(id);
        return it == answers.end() ? nullptr : it->second;
    };
    std::vector<int> ids;
    for (const ProposedContext& c : a.proposed) {
        ids.push_back(c.id);
        if (inByte(c.id)) proposed[c.id] = true;
    }
    for (const AcceptedContext& c : a.accepted)
        if (inByte(c.id) ? !proposed[c.id] : std::find(ids.begin(), ids.end(), c.id) == ids.end()) {
            ids.push_back(c.id);
            if (inByte(c.id)) proposed[c.id] = true;
        }
    for (const Message& m : a.messages)
        if (inByte(m.contextId)) usedIds[m.contextId] = true;
    auto used = [&](int id) {
        if (inByte(id)) return usedIds[id];
        return std::any_of(a.messages.begin(), a.messages.end(), [&](const Message& m) { return m.contextId == id; });
    };
    const bool all = ids.size() <= kContextsInFull;
    size_t unlisted = 0, unlistedOthers = 0, listed = 0;
    bool first = true;
    for (int id : ids) {
        const AcceptedContext* answer = answerFor(id);
        const bool accepted = answer != nullptr && answer->result == "Accept";
        if (!all && accepted && !used(id)) {
            ++unlisted;
            continue;
        }
        // Of a long list, the first ones not accepted stand for the rest.
        if (!all && !used(id) && listed == kContextsInFull) {
            ++unlistedOthers;
            continue;
        }
        ++listed;
        const std::string result = answer != nullptr ? resultText(answer->result)
                                   : a.haveAnswer && a.ending != Ending::Rejected ? "no answer" : "proposed";
        std::string ts;
        if (accepted) ts = answer->transferSyntax.str();
        else
            for (const ProposedContext& c : a.proposed)
                if (c.id == id && !c.transferSyntaxes.empty()) ts = c.transferSyntaxes.front().str();
        char text[160];
        std::snprintf(text, sizeof text, "%s%3d  %s %s %s", (first ? label("Contexts") : std::string(kIndent)).c_str(),
                      id, fit(result, 11).c_str(), fit(nameOr(a.abstractSyntaxOf(id)), 43).c_str(),
                      fit(nameOr(ts), 26).c_str());
        line(out, text);
        first = false;
    }
    if (unlisted > 0)
        line(out, (first ? label("Contexts") : std::string(kIndent)) + "     and " + std::to_string(unlisted) +
                      " more accepted, not used (--json lists them)");
    if (unlistedOthers > 0)
        line(out, std::string(kIndent) + "     and " + std::to_string(unlistedOthers) +
                      " more not accepted (--json lists them)");
    if (a.ending == Ending::Rejected) line(out, label("Rejected") + a.rejectText);
    if (a.ending == Ending::Aborted)
        line(out, label("Aborted") + "sent by the " + a.endedBy + ", " + abortText(a.abortSource, a.abortReason));
    if (a.ending == Ending::Broken) line(out, label("Broken") + "stream of the " + a.endedBy + ": " + a.brokenText);
    for (size_t i = 0; i < a.losses.size(); ++i)
        line(out, (i == 0 ? label("Losses") : std::string(kIndent)) + (a.losses[i].fromRequester ? "requester: " : "acceptor: ") +
                      a.losses[i].text);
    if (!a.unanswered.empty()) {
        std::string list;
        for (size_t i : a.unanswered) {
            const Message& m = a.messages[i];
            list += (list.empty() ? "" : ", ") + (m.command.empty() ? std::string("?") : m.command) +
                    (m.messageId >= 0 ? " #" + std::to_string(m.messageId) : "");
        }
        line(out, label("Unanswered") + std::to_string(a.unanswered.size()) + (a.unanswered.size() == 1 ? " request: " : " requests: ") + list);
    }
    const std::vector<const Association*> self{&a};
    if (!a.messages.empty()) counts(out, "Messages", commandCounts(self));
    statuses(out, self);
    latencyTable(out, self, captureTimes);
    line(out, "");
}

}  // namespace

void writeSummary(const Account& account, FILE* out) {
    std::vector<const Association*> all;
    for (const Association& a : account.associations) {
        association(out, a, account.captureTimes);
        all.push_back(&a);
    }
    std::map<std::string, int> endings;
    size_t messages = 0;
    for (const Association* a : all) {
        ++endings[a->released() ? "released" : endingName(a->ending)];
        messages += a->messages.size();
    }
    std::string text = "Totals: " + std::to_string(all.size()) + (all.size() == 1 ? " association" : " associations");
    std::string parts;
    for (const char* e : {"released", "aborted", "rejected", "broken", "reset", "unfinished"})
        if (endings.count(e)) parts += (parts.empty() ? "" : ", ") + std::to_string(endings[e]) + " " + e;
    if (!parts.empty()) text += " (" + parts + ")";
    text += ", " + std::to_string(messages) + (messages == 1 ? " message" : " messages");
    line(out, text);
    if (!all.empty()) {
        int64_t first = all.front()->startUs(), last = all.front()->endUs();
        for (const Association* a : all) {
            first = std::min(first, a->startUs());
            last = std::max(last, a->endUs());
        }
        Source from, to;
        from.timeUs = first;
        to.timeUs = last;
        from.captureTime = to.captureTime = true;
        line(out, label("Span") + (account.captureTimes ? timeText(from) + " to " + timeText(to) + ", " +
                                                           span(last - first)
                                                     : seconds(last - first) + " (times to the second)"));
    }
    for (size_t i = 0; i < account.unplaced.size(); ++i)
        line(out, (i == 0 ? label("Errors") : std::string(kIndent)) + account.unplaced[i].text);
    if (messages > 0) counts(out, "Messages", commandCounts(all));
    statuses(out, all);
    latencyTable(out, all, account.captureTimes);
}

}  // namespace report
