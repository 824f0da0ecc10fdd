// JSON Lines: one object per association event and per DIMSE message, every
// field always present (null when the account does not give it) but those
// only a capture or a loss entry can give.
#include "report/format.h"
#include "report/names.h"
#include "report/report.h"

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace report {
namespace {

// s as a JSON string, appended to out.
void appendQuoted(std::string& out, const std::string& s) {
    out += '"';
    // Runs of bytes that need no escape are copied whole, found eight bytes
    // at a time: none below 0x20, none a quote or a backslash.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto hasZero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    size_t plain = 0;
    for (; plain + 8 <= s.size(); plain += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + plain, 8);
        const bool control = ((word - 0x20 * kOnes) & ~word & kHigh) != 0;
        if (control || hasZero(word ^ ('"' * kOnes)) || hasZero(word ^ ('\\' * kOnes))) break;
    }
    while (plain < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[plain]);
        if (c < 0x20 || c == '"' || c == '\\') break;
        ++plain;
    }
    out.append(s, 0, plain);
    for (size_t i = plain; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// The records written into one buffer, members in the order they are
// added, handed to the file a megabyte at a time.
class Writer {
public:
    explicit Writer(FILE* out) : m_out(out) { m_text.reserve(kFlushAt + 65536); }

    // Keys are plain names: written as they stand.
    Writer& str(const char* key, const std::string& value) {
        member(key);
        if (value.empty()) m_text += "null";
        else appendQuoted(m_text, value);
        return *this;
    }
    Writer& num(const char* key, long long value, bool present = true) {
        member(key);
        if (!present) {
            m_text += "null";
            return *this;
        }
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
        m_text.append(digits, r.ptr);
        return *this;
    }
    Writer& raw(const char* key, const char* value) {
        member(key);
        m_text += value;
        return *this;
    }
    // A member's object or array, or an array's element (key null), up to its close().
    Writer& open(const char* key, char bracket = '{') {
        if (key != nullptr) member(key);
        else element();
        m_text += bracket;
        m_first = true;
        return *this;
    }
    Writer& close(char bracket = '}') {
        m_text += bracket;
        m_first = false;
        return *this;
    }
    // An array's string element.
    Writer& item(const std::string& value) {
        element();
        appendQuoted(m_text, value);
        return *this;
    }
    // A syntax object, made once for each shared UID ("uid" and its dcmtk "name").
    Writer& syntax(const char* key, const SharedText& uid) {
        if (key != nullptr) member(key);
        else element();
        std::string& made = m_syntaxes[uid.identity()];
        if (made.empty()) {
            std::swap(made, m_text);
            m_first = true;
            open(nullptr).str("uid", uid).str("name", uidName(uid)).close();
            std::swap(made, m_text);
        }
        m_text += made;
        m_first = false;
        return *this;
    }
    // Ends the record's line.
    void line() {
        m_text += '\n';
        m_first = true;
        if (m_text.size() >= kFlushAt) flush();
    }
    void flush() {
        std::fwrite(m_text.data(), 1, m_text.size(), m_out);
        m_text.clear();
    }

private:
    static constexpr size_t kFlushAt = 1 << 20;

    void element() {
        if (!m_first) m_text += ',';
        m_first = false;
    }
    void member(const char* key) {
        element();
        m_text += '"';
        m_text += key;
        m_text += "\":";
    }

    FILE* m_out;
    std::string m_text;
    bool m_first = true;
    std::unordered_map<const void*, std::string> m_syntaxes;
};

// A run of several captures names each record's: Idx values count in it.
const std::vector<std::string>* g_captures = nullptr;

// A record's first members; the caller adds its own, then close() and line().
Writer& base(Writer& w, const char* type, const char* event, const Association& a, const Source& at,
             const std::string& source, const std::string& destination) {
    w.open(nullptr);
    w.str("type", type).str("event", event).num("association", a.number);
    w.num("time_us", at.timeUs).str("time", timeText(at)).str("time_source", at.captureTime ? "capture" : "stamp");
    w.num("idx", at.idx, at.idx >= 0).str("account", at.file).num("line", static_cast<long long>(at.line));
    w.str("source", source).str("destination", destination);
    if (g_captures != nullptr && g_captures->size() > 1)
        w.str("capture", a.capture >= 0 ? (*g_captures)[static_cast<size_t>(a.capture)] : std::string());
    return w;
}

void end(Writer& w) {
    w.close();
    w.line();
}

void list(Writer& w, const char* key, const std::vector<std::string>& items) {
    w.open(key, '[');
    for (const std::string& i : items) w.item(i);
    w.close(']');
}

void userInformation(Writer& w, const UserInformation& u) {
    w.open("user_information")
        .num("max_length", u.maxLength, u.maxLength >= 0)
        .str("implementation_class", u.implementationClass)
        .str("implementation_version", u.implementationVersion)
        .str("async_operations", u.asyncOperations);
    list(w, "role_selections", u.roleSelections);
    list(w, "unknown_items", u.unknownItems);
    w.close();
}

void events(Writer& w, const Association& a) {
    const std::string& rq = a.requester;
    const std::string& ac = a.acceptor;
    if (a.haveRequest) {
        base(w, "association", "associate-rq", a, a.requestAt, rq, ac);
        w.str("calling_ae", a.callingAe).str("called_ae", a.calledAe).str("application_context", a.applicationContext);
        w.open("contexts", '[');
        for (const ProposedContext& c : a.proposed) {
            w.open(nullptr).num("id", c.id);
            w.syntax("abstract_syntax", c.abstractSyntax);
            w.open("transfer_syntaxes", '[');
            for (const SharedText& ts : c.transferSyntaxes) w.syntax(nullptr, ts);
            w.close(']').close();
        }
        w.close(']');
        userInformation(w, a.requestInfo);
        end(w);
    }
    if (a.haveAnswer && a.ending == Ending::Rejected) {
        base(w, "association", "associate-rj", a, a.answerAt, ac, rq);
        w.num("result", a.rejectResult).num("reject_source", a.rejectSource).num("reason", a.rejectReason);
        w.str("reason_text", a.rejectText);
        end(w);
    } else if (a.haveAnswer) {
        base(w, "association", "associate-ac", a, a.answerAt, ac, rq);
        w.str("calling_ae", a.callingAe).str("called_ae", a.calledAe).str("application_context", a.applicationContext);
        w.open("contexts", '[');
        for (const AcceptedContext& c : a.accepted) {
            w.open(nullptr).num("id", c.id).str("result", c.result);
            w.syntax("abstract_syntax", a.abstractSyntaxOf(c.id));
            w.syntax("transfer_syntax", c.transferSyntax);
            w.close();
        }
        w.close(']');
        userInformation(w, a.acceptInfo);
        end(w);
    }
}

void endEvents(Writer& w, const Association& a) {
    auto from = [&](const std::string& side) -> const std::string& { return side == "requester" ? a.requester : a.acceptor; };
    auto to = [&](const std::string& side) -> const std::string& { return side == "requester" ? a.acceptor : a.requester; };
    if (a.releaseRequested)
        end(base(w, "association", "release-rq", a, a.releaseRequestAt, from(a.releaseRequestedBy),
                 to(a.releaseRequestedBy)));
    if (a.releaseAnswered) {
        const std::string answerer = a.releaseRequestedBy == "acceptor" ? "requester" : "acceptor";
        end(base(w, "association", "release-rp", a, a.releaseAnswerAt, from(answerer), to(answerer)));
    }
    if (a.ending == Ending::Aborted) {
        base(w, "association", "abort", a, a.endAt, from(a.endedBy), to(a.endedBy));
        w.num("abort_source", a.abortSource).num("reason", a.abortReason);
        end(w);
    }
    if (a.ending == Ending::Reset) end(base(w, "association", "reset", a, a.endAt, from(a.endedBy), to(a.endedBy)));
    if (a.ending == Ending::Broken) {
        base(w, "association", "broken", a, a.endAt, from(a.endedBy), to(a.endedBy));
        w.str("detail", a.brokenText);
        end(w);
    }
}

void message(Writer& w, const Association& a, size_t index) {
    const Message& m = a.messages[index];
    const std::string& from = m.fromRequester ? a.requester : a.acceptor;
    const std::string& to = m.fromRequester ? a.acceptor : a.requester;
    base(w, "message", m.isResponse() ? "response" : "request", a, m.at, from, to);
    w.num("index", static_cast<long long>(index)).str("from", m.fromRequester ? "requester" : "acceptor");
    w.str("command", m.command).num("command_field", m.commandField, m.commandField >= 0);
    w.num("context_id", m.contextId, m.contextId >= 0).num("message_id", m.messageId, m.messageId >= 0);
    w.num("responds_to_message_id", m.respondedTo, m.respondedTo >= 0);
    w.str("sop_class_uid", m.sopClassUid).str("sop_class_name", uidName(m.sopClassUid));
    w.str("sop_instance_uid", m.sopInstanceUid);
    const bool status = m.status >= 0;
    w.num("status", m.status, status).str("status_hex", status ? statusHex(m.status) : "");
    w.str("status_meaning", status ? statusMeaning(m.commandField, m.status) : "");
    w.str("status_kind", status ? statusKindName(statusKind(m.status)) : "");
    w.str("error_comment", m.errorComment).str("move_destination", m.moveDestination);
    if (m.remaining < 0 && m.completed < 0 && m.failed < 0 && m.warning < 0) {
        w.raw("sub_operations", "null");
    } else {
        w.open("sub_operations")
            .num("remaining", m.remaining, m.remaining >= 0)
            .num("completed", m.completed, m.completed >= 0)
            .num("failed", m.failed, m.failed >= 0)
            .num("warning", m.warning, m.warning >= 0)
            .close();
    }
    w.num("answers", m.answers, m.answers >= 0).num("latency_us", m.latencyUs, m.latencyUs >= 0);
    if (m.completeUs >= 0) w.num("end_time_us", m.completeUs);
    w.raw("data_set", m.hasDataSet ? "true" : "false");
    struct Key { const char* name; uint16_t group, element; };
    static const Key kKeys[] = {
        {"patient_name", 0x0010, 0x0010}, {"patient_id", 0x0010, 0x0020},    {"modality", 0x0008, 0x0060},
        {"study_instance_uid", 0x0020, 0x000d}, {"series_instance_uid", 0x0020, 0x000e},
        {"sop_instance_uid", 0x0008, 0x0018},   {"sop_class_uid", 0x0008, 0x0016},
        {"query_level", 0x0008, 0x0052},        {"accession_number", 0x0008, 0x0050},
        {"study_date", 0x0008, 0x0020},         {"image_box_position", 0x2020, 0x0010},
    };
    w.open("key_elements");
    for (const Key& k : kKeys) w.str(k.name, m.dataSetValue(k.group, k.element));
    w.close();
    w.str("simple_record", m.simpleLine).str("note", m.decodeError);
    list(w, "files", m.files);
    if (!m.lost.empty()) w.str("lost", m.lost);
    end(w);
}

void losses(Writer& w, const Association& a) {
    for (const Loss& l : a.losses) {
        const std::string& from = l.fromRequester ? a.requester : a.acceptor;
        const std::string& to = l.fromRequester ? a.acceptor : a.requester;
        base(w, "association", "loss", a, l.at, from, to);
        w.str("from", l.fromRequester ? "requester" : "acceptor").str("kind", l.kind).str("text", l.text);
        w.num("message_index", l.message, l.message >= 0);
        end(w);
    }
}

}  // namespace

bool writeJson(const Account& account, const std::string& path, std::string& error) {
    FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    g_captures = &account.captures;
    Writer w(out);
    for (const Association& a : account.associations) {
        events(w, a);
        for (size_t i = 0; i < a.messages.size(); ++i) message(w, a, i);
        losses(w, a);
        endEvents(w, a);
    }
    w.flush();
    const bool ok = std::ferror(out) == 0;
    if (out != stdout && std::fclose(out) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!ok) error = path + ": write error";
    return ok;
}

}  // namespace report
