// The HTML report: one self-contained page (inline CSS and SVG, thumbnails as
// data URIs, no script) with the overview, the latency charts and one section
// per association; long captures put their associations on pages of 50, and
// the index lists the pages and the associations with trouble.
#include "report/format.h"
#include "report/names.h"
#include "report/report.h"
#include "report/thumbnail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

namespace report {
namespace {

constexpr size_t kSectionsPerPage = 50;
constexpr size_t kTroubledOnIndex = 200;  // rows of the index's list of associations with trouble
constexpr size_t kDiagramRows = 300;  // events drawn per sequence diagram
constexpr int kShownAtLeast = 128;    // pixels a thumbnail's longest side is shown with

std::string esc(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned v = (a << 16) | (b << 8) | c;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    if (!path.empty() && path[0] == '/') return path;
    // A directory that does not exist (yet): relative to the working directory.
    return getcwd(resolved, sizeof resolved) != nullptr ? std::string(resolved) + "/" + path : path;
}

// The path of target relative to the directory dir (both absolute).
std::string relative(const std::string& dir, const std::string& target) {
    auto parts = [](const std::string& p) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start <= p.size()) {
            size_t end = p.find('/', start);
            if (end == std::string::npos) end = p.size();
            if (end > start) out.push_back(p.substr(start, end - start));
            start = end + 1;
        }
        return out;
    };
    const std::vector<std::string> a = parts(dir), b = parts(target);
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    std::string out;
    for (size_t i = common; i < a.size(); ++i) out += "../";
    for (size_t i = common; i < b.size(); ++i) out += b[i] + (i + 1 < b.size() ? "/" : "");
    return out.empty() ? "." : out;
}

// The worst status of an association's responses.
struct Tally {
    int failures = 0, warnings = 0;
    int64_t maxLatency = -1;
};

Tally tally(const Association& a) {
    Tally t;
    for (const Message& m : a.messages) {
        if (m.status >= 0) {
            const StatusKind k = statusKind(m.status);
            if (k == StatusKind::Failure) ++t.failures;
            if (k == StatusKind::Warning || k == StatusKind::Cancel) ++t.warnings;
        }
        t.maxLatency = std::max(t.maxLatency, m.latencyUs);
    }
    return t;
}

const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.2em;margin:1.6em 0 .4em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.4em 0}th,td{padding:2px 8px;border-bottom:1px solid #e4e4e4;text-align:left;vertical-align:top}
th{background:#f2f2f2}td.n{text-align:right;font-variant-numeric:tabular-nums}
.bad{color:#c00;font-weight:600}.warn{color:#b60}.ok{color:#070}.muted{color:#777}
.uid{font-family:monospace;font-size:12px;color:#555}
section{margin-bottom:2em}details{margin:.4em 0}summary{cursor:pointer}
.charts{display:flex;flex-wrap:wrap;gap:1.5em}.chart{border:1px solid #ddd;padding:.5em}
.thumbs{display:flex;flex-wrap:wrap;gap:1em}figure{margin:0;width:180px;font-size:12px}
figure img{display:block;border:1px solid #ccc;background:#000;image-rendering:pixelated}
figure.nodecode div{width:160px;height:100px;border:2px dashed #c00;color:#c00;padding:4px;box-sizing:border-box}
figure.noimage div{width:160px;height:60px;border:1px dashed #999;color:#555;padding:4px;box-sizing:border-box}
figcaption{overflow-wrap:anywhere}
details.inline{display:inline}details.inline[open]{display:block}
nav a{margin-right:.6em}svg text{font:12px system-ui,sans-serif}
)";

std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" + esc(title) +
           "</title>\n<style>" + kStyle + "</style></head>\n<body>\n" + body + "</body></html>\n";
}

// A histogram of one service's latencies.
std::string latencyChart(const LatencyStats& s) {
    const int bins = 20, w = 300, h = 110, left = 36, bottom = 26;
    const int64_t max = std::max<int64_t>(s.samples.back(), 1);
    std::vector<int> counts(bins, 0);
    for (int64_t v : s.samples) counts[std::min<int64_t>(bins - 1, v * bins / (max + 1))]++;
    const int top = *std::max_element(counts.begin(), counts.end());
    std::string svg = "<svg width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                      "\" role=\"img\" aria-label=\"latency of " + esc(s.service) + "\">";
    const int plotW = w - left - 10, plotH = h - bottom - 20;
    for (int i = 0; i < bins; ++i) {
        if (counts[i] == 0) continue;
        const int bh = std::max(1, counts[i] * plotH / top);
        svg += "<rect x=\"" + std::to_string(left + i * plotW / bins) + "\" y=\"" + std::to_string(20 + plotH - bh) +
               "\" width=\"" + std::to_string(plotW / bins - 1) + "\" height=\"" + std::to_string(bh) +
               "\" fill=\"#4a7ab8\"><title>" + std::to_string(counts[i]) + " responses</title></rect>";
    }
    svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(20 + plotH) + "\" x2=\"" +
           std::to_string(left + plotW) + "\" y2=\"" + std::to_string(20 + plotH) + "\" stroke=\"#333\"/>";
    svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(h - 12) + "\">0</text>";
    svg += "<text x=\"" + std::to_string(left + plotW) + "\" y=\"" + std::to_string(h - 12) +
           "\" text-anchor=\"end\">" + millis(max) + " ms</text>";
    svg += "<text x=\"4\" y=\"14\">" + std::to_string(top) + "</text>";
    svg += "<text x=\"" + std::to_string(left) + "\" y=\"14\" font-weight=\"600\">" + esc(s.service) + "</text>";
    svg += "</svg>";
    return "<div class=\"chart\">" + svg + "<div>n " + std::to_string(s.samples.size()) + " · p50 " +
           millis(s.percentile(50)) + " ms · p95 " + millis(s.percentile(95)) + " ms · max " + millis(s.samples.back()) +
           " ms</div></div>\n";
}

std::string latencyCharts(const std::vector<const Association*>& list) {
    const std::vector<LatencyStats> stats = latencies(list);
    if (stats.empty()) return "<p class=\"muted\">No request was answered.</p>\n";
    std::string out = "<div class=\"charts\">\n";
    for (const LatencyStats& s : stats) out += latencyChart(s);
    return out + "</div>\n";
}

struct Row {
    const Source* at;
    bool fromRequester;
    std::string label;
    const char* colour;
    const Message* message = nullptr;
};

std::string statusText(const Message& m) {
    if (m.status < 0) return "";
    std::string meaning = statusMeaning(m.commandField, m.status);
    return statusHex(m.status) + (meaning.empty() ? "" : " " + meaning);
}

const char* colourOf(const Message& m) {
    if (m.status < 0) return "#222";
    switch (statusKind(m.status)) {
    case StatusKind::Failure: return "#c00";
    case StatusKind::Warning:
    case StatusKind::Cancel: return "#b60";
    default: return "#222";
    }
}

// What was lost outright is red; what the capture lacks around the messages orange.
bool lostOutright(const Loss& l) {
    return l.kind == "lost" || l.kind == "dropped" || l.kind == "cannot-write" || l.message >= 0;
}
const char* lossColour(const Loss& l) { return lostOutright(l) ? "#c00" : "#b60"; }

std::string sequenceDiagram(const Association& a) {
    std::vector<Row> rows;
    if (a.haveRequest) rows.push_back({&a.requestAt, true, "A-ASSOCIATE-RQ", "#222"});
    if (a.haveAnswer)
        rows.push_back({&a.answerAt, false, a.ending == Ending::Rejected ? "A-ASSOCIATE-RJ " + a.rejectText : "A-ASSOCIATE-AC",
                        a.ending == Ending::Rejected ? "#c00" : "#222"});
    for (size_t i = 0; i < a.messages.size(); ++i) {
        const Message& m = a.messages[i];
        const bool hit = m.lost.empty() && std::any_of(a.losses.begin(), a.losses.end(), [&](const Loss& l) {
                             return l.message == static_cast<long>(i);
                         });
        std::string label = m.command.empty() ? "message" : m.command;
        if (m.messageId >= 0) label += " #" + std::to_string(m.messageId);
        if (m.respondedTo >= 0) label += " (to #" + std::to_string(m.respondedTo) + ")";
        if (m.status >= 0) label += " " + statusText(m);
        else if (!m.sopClassUid.empty()) label += " " + nameOr(m.sopClassUid);
        if (m.latencyUs >= 0) label += " · " + millis(m.latencyUs) + " ms";
        if (!m.lost.empty()) label += " · data set lost";
        if (hit) label += " · not saved";
        rows.push_back({&m.at, m.fromRequester, label, m.lost.empty() && !hit ? colourOf(m) : "#c00", &m});
    }
    for (const Loss& l : a.losses) rows.push_back({&l.at, l.fromRequester, l.text, lossColour(l)});
    if (a.releaseRequested)
        rows.push_back({&a.releaseRequestAt, a.releaseRequestedBy != "acceptor", "A-RELEASE-RQ", "#222"});
    if (a.releaseAnswered)
        rows.push_back({&a.releaseAnswerAt, a.releaseRequestedBy == "acceptor", "A-RELEASE-RP", "#222"});
    if (a.ending == Ending::Aborted)
        rows.push_back({&a.endAt, a.endedBy == "requester",
                        "A-ABORT " + abortText(a.abortSource, a.abortReason),
                        "#c00"});
    if (a.ending == Ending::Broken)
        rows.push_back({&a.endAt, a.endedBy == "requester", "broken stream " + a.brokenText, "#c00"});
    if (a.ending == Ending::Reset) rows.push_back({&a.endAt, a.endedBy == "requester", "TCP RST", "#c00"});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.at->timeUs < y.at->timeUs; });
    const size_t shown = std::min(rows.size(), kDiagramRows);
    const int w = 880, xl = 190, xr = 780, rowH = 22, top = 44;
    const int h = top + static_cast<int>(shown) * rowH + 16;
    std::string svg = "<svg width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                      "\" role=\"img\" aria-label=\"sequence diagram\">";
    svg += "<defs><marker id=\"ah\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
           "orient=\"auto-start-reverse\"><path d=\"M0,0L10,5L0,10z\" fill=\"context-stroke\"/></marker></defs>";
    svg += "<text x=\"" + std::to_string(xl) + "\" y=\"14\" text-anchor=\"middle\" font-weight=\"600\">" +
           esc(a.callingAe.empty() ? "requester" : a.callingAe) + "</text>";
    svg += "<text x=\"" + std::to_string(xl) + "\" y=\"28\" text-anchor=\"middle\" class=\"uid\">" + esc(a.requester) + "</text>";
    svg += "<text x=\"" + std::to_string(xr) + "\" y=\"14\" text-anchor=\"middle\" font-weight=\"600\">" +
           esc(a.calledAe.empty() ? "acceptor" : a.calledAe) + "</text>";
    svg += "<text x=\"" + std::to_string(xr) + "\" y=\"28\" text-anchor=\"middle\" class=\"uid\">" + esc(a.acceptor) + "</text>";
    for (int x : {xl, xr})
        svg += "<line x1=\"" + std::to_string(x) + "\" y1=\"34\" x2=\"" + std::to_string(x) + "\" y2=\"" +
               std::to_string(h - 4) + "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>";
    const int64_t t0 = shown > 0 ? rows.front().at->timeUs : 0;
    for (size_t i = 0; i < shown; ++i) {
        const Row& r = rows[i];
        const int y = top + static_cast<int>(i) * rowH + 14;
        // A message placed in the capture is numbered by the frame of its first byte, else by the account's Idx.
        const bool placed = r.message != nullptr && r.message->firstFrame > 0;
        const long long frame = placed ? static_cast<long long>(r.message->firstFrame) : r.at->idx;
        // Appended in place: a page draws thousands of rows.
        const std::string ys = std::to_string(y), at = millis(r.at->timeUs - t0);
        svg.append("<text x=\"4\" y=\"").append(ys).append("\" class=\"uid\">+").append(at).append(" ms");
        if (frame >= 0) svg.append(" #").append(std::to_string(frame));
        svg.append("</text>");
        const int x1 = r.fromRequester ? xl : xr, x2 = r.fromRequester ? xr : xl;
        svg.append("<line x1=\"").append(std::to_string(x1)).append("\" y1=\"").append(ys);
        svg.append("\" x2=\"").append(std::to_string(x2)).append("\" y2=\"").append(ys);
        svg.append("\" stroke=\"").append(r.colour).append("\" stroke-width=\"1.5\" marker-end=\"url(#ah)\"/>");
        svg.append("<text x=\"").append(std::to_string((xl + xr) / 2)).append("\" y=\"").append(std::to_string(y - 4));
        svg.append("\" text-anchor=\"middle\" fill=\"").append(r.colour).append("\">").append(esc(fit(r.label, 90, false)));
        if (placed && r.message->completeUs >= 0) {
            svg.append("<title>first byte in frame ").append(std::to_string(frame)).append(" at +").append(at);
            svg.append(" ms, complete at +").append(millis(r.message->completeUs - t0)).append(" ms</title>");
        }
        svg.append("</text>");
    }
    svg += "</svg>";
    std::string out = svg;
    if (rows.size() > shown)
        out += "<p class=\"muted\">The diagram shows the first " + std::to_string(shown) + " of " +
               std::to_string(rows.size()) + " events; --json lists them all.</p>";
    return out + "\n";
}

class Writer {
public:
    Writer(const Account& account, const Options& options, std::vector<std::string>& warnings,
           std::vector<std::string>& notices)
        : m_account(account), m_options(options), m_warnings(warnings), m_notices(notices) {
        m_reportDir = absolute(options.reportDir);
        m_filesDir = absolute(options.filesDir.empty() ? "." : options.filesDir);
    }

    bool write(std::string& error) {
        const size_t count = m_account.associations.size();
        const size_t pages = count <= kSectionsPerPage ? 0 : (count + kSectionsPerPage - 1) / kSectionsPerPage;
        std::string body = header(pages);
        if (pages == 0)
            for (const Association& a : m_account.associations) body += section(a);
        if (!save("index.html", page("Trawlex report", body), error)) return false;
        for (size_t p = 1; p <= pages; ++p) {
            std::string text = "<h1>Trawlex report, page " + std::to_string(p) + " of " + std::to_string(pages) +
                               "</h1>\n<nav><a href=\"index.html\">overview</a> " + pageLinks(pages, p) + "</nav>\n";
            const size_t from = (p - 1) * kSectionsPerPage, to = std::min(count, p * kSectionsPerPage);
            text += overview("Associations on this page", pages, from, to, false, kSectionsPerPage);
            for (size_t i = from; i < to; ++i) text += section(m_account.associations[i]);
            if (!save(pageName(p), page("Trawlex report, page " + std::to_string(p), text), error)) return false;
        }
        return true;
    }

private:
    // What escapedName, syntaxCell and escaped made, by the shared text.
    mutable std::unordered_map<const void*, std::string> m_names, m_cells, m_escaped;
    static std::string pageName(size_t p) { return "page-" + std::to_string(p) + ".html"; }

    std::string pageLinks(size_t pages, size_t current) const {
        std::string out;
        for (size_t p = 1; p <= pages; ++p)
            out += p == current ? "<b>" + std::to_string(p) + "</b> "
                                : "<a href=\"" + pageName(p) + "\">" + std::to_string(p) + "</a> ";
        return out;
    }

    std::string link(const Association& a, size_t pages) const {
        const std::string anchor = "#a" + std::to_string(a.number);
        if (pages == 0) return anchor;
        return pageName((static_cast<size_t>(a.number) - 1) / kSectionsPerPage + 1) + anchor;
    }

    std::string header(size_t pages) const {
        std::vector<const Association*> all;
        size_t messages = 0;
        for (const Association& a : m_account.associations) {
            all.push_back(&a);
            messages += a.messages.size();
        }
        std::string inputs;
        for (const std::string& i : m_account.inputs) inputs += (inputs.empty() ? "" : ", ") + esc(i);
        std::string out = "<h1>Trawlex report</h1>\n<p>" + inputs + "<br>" + std::to_string(all.size()) +
                          " associations, " + std::to_string(messages) + " messages" +
                          (m_account.captureTimes ? ", times from the capture (µs)" : ", times to the second from the account") +
                          ", in local time" +
                          (all.empty() || utcOffset(all.front()->startUs()).empty()
                               ? std::string(" (UTC)")
                               : " (UTC" + utcOffset(all.front()->startUs()).substr(1) + ")") +
                          ".</p>\n";
        const std::vector<StatusCount> unusual = unusualStatuses(all);
        if (!unusual.empty()) {
            out += "<h2>Statuses other than success</h2>\n<table><tr><th>service</th><th>status</th><th>meaning</th>"
                   "<th>count</th></tr>\n";
            for (const StatusCount& c : unusual)
                out += std::string("<tr class=\"") + (statusKind(c.status) == StatusKind::Failure ? "bad" : "warn") +
                       "\"><td>" + esc(c.service) + "</td><td>" + statusHex(c.status) + "</td><td>" +
                       esc(statusMeaning(c.commandField, c.status)) + "</td><td class=\"n\">" + std::to_string(c.count) +
                       "</td></tr>\n";
            out += "</table>\n";
        }
        const size_t count = m_account.associations.size();
        if (pages == 0)
            out += overview("Associations", pages, 0, count, false, count);
        else
            out += overview("Associations with failures, warnings or no release", pages, 0, count, true,
                            kTroubledOnIndex) +
                   pageTable(pages);
        out += "<h2>Response times per command</h2>\n";
        if (m_account.captureTimes)
            out += "<p class=\"muted\">A response time runs from the capture time of the frame holding the request's "
                   "first byte to that of the frame holding the response's first byte.</p>\n" + latencyCharts(all);
        else
            out += "<p class=\"muted\">Not measured: without the capture the account's times are to the second "
                   "(trawlex-report --capture gives them).</p>\n";
        return out;
    }

    // A run of several captures names each association's.
    bool severalCaptures() const { return m_account.captures.size() > 1; }
    std::string captureOf(const Association& a) const {
        if (a.capture < 0) return "";
        const std::string& path = m_account.captures[static_cast<size_t>(a.capture)];
        return path.substr(path.rfind('/') + 1);
    }

    static bool troubled(const Association& a) {
        const Tally t = tally(a);
        return t.failures > 0 || t.warnings > 0 || !a.released() || !a.unanswered.empty() || !a.losses.empty();
    }

    // The overview rows of the associations [from, to) that pass the filter, at most limit of them.
    std::string overview(const char* title, size_t pages, size_t from, size_t to, bool onlyTroubled,
                         size_t limit) const {
        std::string rows;
        size_t shown = 0, left = 0;
        for (size_t i = from; i < to; ++i) {
            const Association& a = m_account.associations[i];
            if (onlyTroubled && !troubled(a)) continue;
            if (shown == limit) {
                ++left;
                continue;
            }
            ++shown;
            const Tally t = tally(a);
            const Source& start = a.haveRequest ? a.requestAt : a.haveAnswer ? a.answerAt
                                  : a.messages.empty() ? a.endAt : a.messages.front().at;
            const bool bad = !a.released() || !a.unanswered.empty();
            rows += "<tr><td><a href=\"" + link(a, pages) + "\">" + std::to_string(a.number) + "</a></td>" +
                    (severalCaptures() ? "<td class=\"uid\">" + esc(captureOf(a)) + "</td>" : std::string()) + "<td>" +
                    esc(timeText(start)) + "</td><td class=\"n\">" + span(a.endUs() - a.startUs()) + "</td><td>" +
                    esc(a.callingAe) + " → " + esc(a.calledAe) + "</td><td class=\"uid\">" + esc(a.requester) + " → " +
                    esc(a.acceptor) + "</td><td" + (bad ? " class=\"bad\"" : "") + ">" + endingText(a) +
                    "</td><td class=\"n\">" + std::to_string(a.messages.size()) + "</td><td class=\"n" +
                    (t.failures ? " bad" : "") + "\">" + std::to_string(t.failures) + "</td><td class=\"n" +
                    (t.warnings ? " warn" : "") + "\">" + std::to_string(t.warnings) + "</td><td class=\"n\">" +
                    (t.maxLatency >= 0 ? millis(t.maxLatency) : "") + "</td></tr>\n";
        }
        if (shown == 0) return "";
        std::string out = std::string("<h2>") + title + "</h2>\n<table><tr><th>#</th>" +
                          (severalCaptures() ? "<th>capture</th>" : "") + "<th>start</th><th>duration</th>"
                          "<th>calling → called</th><th>requester → acceptor</th><th>end</th><th>messages</th>"
                          "<th>failures</th><th>warnings</th><th>max latency ms</th></tr>\n" + rows + "</table>\n";
        if (left > 0) out += "<p class=\"muted\">and " + std::to_string(left) + " more on the pages below.</p>\n";
        return out;
    }

    // For long captures: one row per page of associations.
    std::string pageTable(size_t pages) const {
        std::string out = "<h2>Associations by page</h2>\n<table><tr><th>page</th><th>associations</th><th>from</th>"
                          "<th>failures</th><th>warnings</th><th>not released</th></tr>\n";
        const size_t count = m_account.associations.size();
        for (size_t p = 1; p <= pages; ++p) {
            const size_t from = (p - 1) * kSectionsPerPage, to = std::min(count, p * kSectionsPerPage);
            int failures = 0, warnings = 0, unreleased = 0;
            for (size_t i = from; i < to; ++i) {
                const Tally t = tally(m_account.associations[i]);
                failures += t.failures;
                warnings += t.warnings;
                unreleased += m_account.associations[i].released() ? 0 : 1;
            }
            const Association& first = m_account.associations[from];
            const Source& start = first.haveRequest ? first.requestAt : first.haveAnswer ? first.answerAt : first.endAt;
            out += "<tr><td><a href=\"" + pageName(p) + "\">" + std::to_string(p) + "</a></td><td>" +
                   std::to_string(from + 1) + "–" + std::to_string(to) + "</td><td>" + esc(timeText(start)) +
                   "</td><td class=\"n" + (failures ? " bad" : "") + "\">" + std::to_string(failures) +
                   "</td><td class=\"n" + (warnings ? " warn" : "") + "\">" + std::to_string(warnings) +
                   "</td><td class=\"n\">" + std::to_string(unreleased) + "</td></tr>\n";
        }
        return out + "</table>\n";
    }

    // A shared UID's name as the page shows it, escaped once.
    const std::string& escapedName(const SharedText& uid) const {
        std::string& made = m_names[uid.identity()];
        if (made.empty()) made = esc(nameOr(uid));
        return made;
    }
    // The same with the UID below it, as an abstract syntax's cell shows it.
    const std::string& syntaxCell(const SharedText& uid) const {
        std::string& made = m_cells[uid.identity()];
        if (made.empty()) made = escapedName(uid) + "<div class=\"uid\">" + esc(uid) + "</div>";
        return made;
    }
    // A shared text escaped once.
    const std::string& escaped(const SharedText& text) const {
        std::string& made = m_escaped[text.identity()];
        if (made.empty()) made = esc(text);
        return made;
    }

    std::string contexts(const Association& a) const {
        // An ID is a byte: looked up by it (a broken account's others in the map).
        const AcceptedContext* answerOf[256] = {};
        std::map<int, const AcceptedContext*> answers;
        for (const AcceptedContext& c : a.accepted) {
            if (c.id >= 0 && c.id < 256) answerOf[c.id] = &c;
            else answers[c.id] = &c;
        }
        std::string rows;
        size_t accepted = 0;
        for (const ProposedContext& c : a.proposed) {
            const AcceptedContext* answer = nullptr;
            if (c.id >= 0 && c.id < 256) {
                answer = answerOf[c.id];
            } else {
                const auto it = answers.find(c.id);
                if (it != answers.end()) answer = it->second;
            }
            const bool ok = answer != nullptr && answer->result == "Accept";
            accepted += ok ? 1 : 0;
            rows.append("<tr><td class=\"n\">").append(std::to_string(c.id)).append("</td><td");
            rows.append(ok ? ">" : " class=\"warn\">");
            if (answer != nullptr) rows.append(escaped(answer->result));
            else rows.append(a.haveAnswer ? "no answer" : "proposed");
            rows.append("</td><td>").append(syntaxCell(c.abstractSyntax)).append("</td><td>");
            if (ok) {
                rows.append(escapedName(answer->transferSyntax));
            } else {
                const size_t cell = rows.size();
                for (const SharedText& t : c.transferSyntaxes)
                    rows.append(rows.size() == cell ? "" : ", ").append(escapedName(t));
            }
            rows.append("</td></tr>\n");
        }
        if (a.proposed.empty())
            for (const AcceptedContext& c : a.accepted) {
                accepted += c.result == "Accept" ? 1 : 0;
                rows += "<tr><td class=\"n\">" + std::to_string(c.id) + "</td><td>" + esc(c.result) +
                        "</td><td class=\"muted\">not in the account</td><td>" + esc(nameOr(c.transferSyntax)) +
                        "</td></tr>\n";
            }
        const size_t total = std::max(a.proposed.size(), a.accepted.size());
        std::string table = "<table><tr><th>id</th><th>result</th><th>abstract syntax</th><th>transfer syntax</th></tr>\n" +
                            rows + "</table>\n";
        const std::string title = "Presentation contexts: " + std::to_string(total) + " proposed, " +
                                  std::to_string(accepted) + " accepted";
        return total > 8 ? "<details><summary>" + title + "</summary>" + table + "</details>\n"
                         : "<p>" + title + "</p>" + table;
    }

    std::string userInformation(const Association& a) const {
        auto side = [](const UserInformation& u) {
            std::string s;
            if (u.maxLength >= 0) s += "max PDU " + std::to_string(u.maxLength);
            if (!u.implementationClass.empty()) s += ", " + esc(u.implementationClass);
            if (!u.implementationVersion.empty()) s += " " + esc(u.implementationVersion);
            if (!u.asyncOperations.empty()) s += ", asynchronous operations " + esc(u.asyncOperations);
            // A C-GET proposes a role for every storage class: counted, the names folded away.
            if (!u.roleSelections.empty()) {
                std::string names;
                for (const std::string& r : u.roleSelections) names += (names.empty() ? "" : ", ") + esc(nameOr(r));
                s += ", <details class=\"inline\"><summary>role selection for " +
                     std::to_string(u.roleSelections.size()) + (u.roleSelections.size() == 1 ? " class" : " classes") +
                     "</summary><span class=\"uid\">" + names + "</span></details>";
            }
            return s;
        };
        std::string out = "<p>";
        if (a.haveRequest) out += "Requester: " + side(a.requestInfo) + "<br>";
        if (a.haveAnswer && a.ending != Ending::Rejected) out += "Acceptor: " + side(a.acceptInfo) + "<br>";
        if (!a.applicationContext.empty()) out += "Application context " + esc(nameOr(a.applicationContext)) + "<br>";
        if (!a.logFile.empty()) out += "Log file " + esc(a.logFile);
        return out + "</p>\n";
    }

    // The store's answer to the message a file was saved from: "" while none came.
    static const Message* answerTo(const Association& a, size_t index) {
        for (const Message& r : a.messages)
            if (r.answers == static_cast<long>(index)) return &r;
        return nullptr;
    }

    std::string thumbnails(const Association& a) {
        std::string stored, refused;  // refused ones apart, under their own heading
        for (size_t i = 0; i < a.messages.size(); ++i) {
            const Message& m = a.messages[i];
            const Message* answer = m.commandField == 0x0001 ? answerTo(a, i) : nullptr;
            const bool failed = answer != nullptr && answer->status >= 0 && statusKind(answer->status) == StatusKind::Failure;
            for (const std::string& name : m.files) {
                const std::string path = m_filesDir + "/" + name;
                const bool dicom = name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0;
                Thumbnail t;
                std::string why;
                bool ok = false;
                try {
                    ok = dicom ? dicomThumbnail(path, t, why) : jpegThumbnail(path, t, why);
                } catch (const std::bad_alloc&) {
                    why = "no memory to render it";
                }
                const std::string href = esc(relative(m_reportDir, path));
                std::string caption = "<a href=\"" + href + "\">" + esc(name) + "</a>";
                const std::string who = m.dataSetValue(0x0010, 0x0010);
                const std::string modality = m.dataSetValue(0x0008, 0x0060);
                if (!modality.empty() || !who.empty()) caption += "<br>" + esc(modality + " " + who);
                if (m.commandField == 0x0001) {
                    if (answer == nullptr)
                        caption += "<br><span class=\"bad\">no answer from the store</span>";
                    else if (answer->status >= 0)
                        caption += std::string("<br><span class=\"") + (failed ? "bad" : statusKind(answer->status) == StatusKind::Success ? "ok" : "warn") +
                                   "\">" + (failed ? "refused " : "stored ") + esc(statusText(*answer)) +
                                   (answer->errorComment.empty() ? "" : ": " + esc(answer->errorComment)) + "</span>";
                }
                std::string& out = failed ? refused : stored;
                if (ok) {
                    caption += "<br>" + std::to_string(t.fullWidth) + " × " + std::to_string(t.fullHeight);
                    // Small images are shown enlarged, pixel for pixel.
                    const int longest = std::max(t.width, t.height);
                    const int shown = std::max(longest, kShownAtLeast);
                    out += "<figure><a href=\"" + href + "\"><img src=\"data:" + t.mime + ";base64," + base64(t.bytes) +
                           "\" width=\"" + std::to_string(t.width * shown / longest) + "\" height=\"" +
                           std::to_string(t.height * shown / longest) +
                           "\" alt=\"" + esc(name) + "\"></a><figcaption>" + caption + "</figcaption></figure>\n";
                } else if (t.notImage) {
                    out += "<figure class=\"noimage\"><div>" + esc(why) + "</div><figcaption>" + caption +
                           "</figcaption></figure>\n";
                } else {
                    const std::string what = t.outOfBounds ? "not rendered: " : "does not decode: ";
                    // Refusing an image out of bounds is the page's rule, not a fault of the run.
                    (t.outOfBounds ? m_notices : m_warnings).push_back(path + ": " + what + why);
                    out += "<figure class=\"nodecode\"><div>" + what + esc(why) + "</div><figcaption>" +
                           caption + "</figcaption></figure>\n";
                }
            }
        }
        std::string out;
        if (!stored.empty()) out += "<h3>Saved images</h3>\n<div class=\"thumbs\">\n" + stored + "</div>\n";
        if (!refused.empty())
            out += "<h3 class=\"bad\">Refused by the store (saved from the wire, not stored)</h3>\n<div class=\"thumbs\">\n" +
                   refused + "</div>\n";
        return out;
    }

    std::string section(const Association& a) {
        const Tally t = tally(a);
        std::string title = "Association " + std::to_string(a.number) + ": " + esc(a.callingAe) + " → " +
                            esc(a.calledAe) + ", " + endingText(a);
        std::string out = "<section id=\"a" + std::to_string(a.number) + "\"><h2>" + title + "</h2>\n";
        if (a.ending == Ending::Rejected) out += "<p class=\"bad\">Rejected: " + esc(a.rejectText) + "</p>\n";
        if (a.ending == Ending::Aborted)
            out += "<p class=\"bad\">Aborted: sent by the " + esc(a.endedBy) + ", " +
                   esc(abortText(a.abortSource, a.abortReason)) + "</p>\n";
        if (a.ending == Ending::Open && !a.released())
            out += "<p class=\"bad\">Unfinished: the account shows no release, abort or rejection</p>\n";
        if (!a.unanswered.empty())
            out += "<p class=\"bad\">" + std::to_string(a.unanswered.size()) + " request" +
                   (a.unanswered.size() > 1 ? "s" : "") + " never answered</p>\n";
        if (a.ending == Ending::Broken)
            out += "<p class=\"bad\">The " + esc(a.endedBy) + "'s stream broke off: " + esc(a.brokenText) + "</p>\n";
        for (const Loss& l : a.losses)
            out += std::string("<p class=\"") + (lostOutright(l) ? "bad" : "warn") + "\">The " +
                   (l.fromRequester ? "requester" : "acceptor") + "'s bytes: " + esc(l.text) + "</p>\n";
        if (t.failures > 0)
            out += "<p class=\"bad\">" + std::to_string(t.failures) + " failed response" + (t.failures > 1 ? "s" : "") +
                   "</p>\n";
        out += userInformation(a) + contexts(a);
        out += "<h3>Messages</h3>\n" + sequenceDiagram(a);
        const std::vector<const Association*> self{&a};
        const std::vector<LatencyStats> stats = latencies(self);
        if (!stats.empty() && m_account.captureTimes) {
            out += "<table><tr><th>response times</th><th>n</th><th>p50 ms</th><th>p95 ms</th><th>max ms</th></tr>\n";
            for (const LatencyStats& l : stats)
                out += "<tr><td>" + esc(l.service) + "</td><td class=\"n\">" + std::to_string(l.samples.size()) +
                       "</td><td class=\"n\">" + millis(l.percentile(50)) + "</td><td class=\"n\">" +
                       millis(l.percentile(95)) + "</td><td class=\"n\">" + millis(l.samples.back()) + "</td></tr>\n";
            out += "</table>\n";
        }
        out += thumbnails(a);
        return out + "</section>\n";
    }

    bool save(const std::string& name, const std::string& text, std::string& error) const {
        const std::string path = m_reportDir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) != 0 || !ok) {
            error = path + ": cannot be written";
            return false;
        }
        return true;
    }

    const Account& m_account;
    const Options& m_options;
    std::vector<std::string>& m_warnings;
    std::vector<std::string>& m_notices;
    std::string m_reportDir, m_filesDir;
};

bool makeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        partial = path.substr(0, end);
        if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            error = partial + ": cannot be made: " + std::strerror(errno);
            return false;
        }
        start = end + 1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": not a directory";
        return false;
    }
    return true;
}

}  // namespace

bool writeHtml(const Account& account, const Options& options, std::string& error, std::vector<std::string>& warnings,
               std::vector<std::string>& notices) {
    if (!makeDirectories(options.reportDir, error)) return false;
    Writer writer(account, options, warnings, notices);
    return writer.write(error);
}

}  // namespace report
