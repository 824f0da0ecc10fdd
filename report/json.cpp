// JSON Lines: one object per association event and per DIMSE message, every
// field always present (null when the account does not give it) but those
// only a capture or a loss entry can give.
#include "report/format.h"
#include "report/names.h"
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace report {
namespace {

// s as a JSON string, appended to out.
void appendQuoted(std::string& out, const std::string& s) {
    out += '"';
    // Runs of bytes that need no escape are copied whole.
    size_t plain = 0;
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

std::string quote(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    appendQuoted(out, s);
    return out;
}

// One object, its members in the order they are added.
class Object {
public:
    // Keys are plain names: written as they stand.
    Object& raw(const char* key, const std::string& value) {
        member(key);
        m_text += value;
        return *this;
    }
    Object& str(const char* key, const std::string& value) {
        member(key);
        if (value.empty()) m_text += "null";
        else appendQuoted(m_text, value);
        return *this;
    }
    Object& num(const char* key, long long value, bool present = true) {
        member(key);
        m_text += present ? std::to_string(value) : "null";
        return *this;
    }
    std::string done() const { return m_text + "}"; }

private:
    void member(const char* key) {
        m_text += m_text.empty() ? '{' : ',';
        m_text += '"';
        m_text += key;
        m_text += "\":";
    }

    std::string m_text;
};

// A run of several captures names each record's: Idx values count in it.
const std::vector<std::string>* g_captures = nullptr;

Object base(const char* type, const char* event, const Association& a, const Source& at, const std::string& source,
            const std::string& destination) {
    Object o;
    o.str("type", type).str("event", event).num("association", a.number);
    o.num("time_us", at.timeUs).str("time", timeText(at)).str("time_source", at.captureTime ? "capture" : "stamp");
    o.num("idx", at.idx, at.idx >= 0).str("account", at.file).num("line", static_cast<long long>(at.line));
    o.str("source", source).str("destination", destination);
    if (g_captures != nullptr && g_captures->size() > 1)
        o.str("capture", a.capture >= 0 ? (*g_captures)[static_cast<size_t>(a.capture)] : std::string());
    return o;
}

std::string syntax(const std::string& uid) {
    return Object().str("uid", uid).str("name", uidName(uid)).done();
}

std::string userInformation(const UserInformation& u) {
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + quote(items[i]);
        return out + "]";
    };
    return Object()
        .num("max_length", u.maxLength, u.maxLength >= 0)
        .str("implementation_class", u.implementationClass)
        .str("implementation_version", u.implementationVersion)
        .str("async_operations", u.asyncOperations)
        .raw("role_selections", list(u.roleSelections))
        .raw("unknown_items", list(u.unknownItems))
        .done();
}

void events(FILE* out, const Association& a) {
    const std::string& rq = a.requester;
    const std::string& ac = a.acceptor;
    if (a.haveRequest) {
        std::string contexts = "[";
        for (size_t i = 0; i < a.proposed.size(); ++i) {
            const ProposedContext& c = a.proposed[i];
            std::string ts = "[";
            for (size_t k = 0; k < c.transferSyntaxes.size(); ++k) ts += (k ? "," : "") + syntax(c.transferSyntaxes[k]);
            contexts += (i ? "," : "") + Object()
                                             .num("id", c.id)
                                             .raw("abstract_syntax", syntax(c.abstractSyntax))
                                             .raw("transfer_syntaxes", ts + "]")
                                             .done();
        }
        Object o = base("association", "associate-rq", a, a.requestAt, rq, ac);
        o.str("calling_ae", a.callingAe).str("called_ae", a.calledAe).str("application_context", a.applicationContext);
        o.raw("contexts", contexts + "]").raw("user_information", userInformation(a.requestInfo));
        std::fprintf(out, "%s\n", o.done().c_str());
    }
    if (a.haveAnswer && a.ending == Ending::Rejected) {
        Object o = base("association", "associate-rj", a, a.answerAt, ac, rq);
        o.num("result", a.rejectResult).num("reject_source", a.rejectSource).num("reason", a.rejectReason);
        o.str("reason_text", a.rejectText);
        std::fprintf(out, "%s\n", o.done().c_str());
    } else if (a.haveAnswer) {
        std::string contexts = "[";
        for (size_t i = 0; i < a.accepted.size(); ++i) {
            const AcceptedContext& c = a.accepted[i];
            contexts += (i ? "," : "") + Object()
                                             .num("id", c.id)
                                             .str("result", c.result)
                                             .raw("abstract_syntax", syntax(a.abstractSyntaxOf(c.id)))
                                             .raw("transfer_syntax", syntax(c.transferSyntax))
                                             .done();
        }
        Object o = base("association", "associate-ac", a, a.answerAt, ac, rq);
        o.str("calling_ae", a.callingAe).str("called_ae", a.calledAe).str("application_context", a.applicationContext);
        o.raw("contexts", contexts + "]").raw("user_information", userInformation(a.acceptInfo));
        std::fprintf(out, "%s\n", o.done().c_str());
    }
}

void endEvents(FILE* out, const Association& a) {
    auto from = [&](const std::string& side) { return side == "requester" ? a.requester : a.acceptor; };
    auto to = [&](const std::string& side) { return side == "requester" ? a.acceptor : a.requester; };
    if (a.releaseRequested) {
        std::fprintf(out, "%s\n", base("association", "release-rq", a, a.releaseRequestAt, from(a.releaseRequestedBy),
                                       to(a.releaseRequestedBy)).done().c_str());
    }
    if (a.releaseAnswered) {
        const std::string answerer = a.releaseRequestedBy == "acceptor" ? "requester" : "acceptor";
        std::fprintf(out, "%s\n",
                     base("association", "release-rp", a, a.releaseAnswerAt, from(answerer), to(answerer)).done().c_str());
    }
    if (a.ending == Ending::Aborted) {
        Object o = base("association", "abort", a, a.endAt, from(a.endedBy), to(a.endedBy));
        o.num("abort_source", a.abortSource).num("reason", a.abortReason);
        std::fprintf(out, "%s\n", o.done().c_str());
    }
    if (a.ending == Ending::Reset)
        std::fprintf(out, "%s\n", base("association", "reset", a, a.endAt, from(a.endedBy), to(a.endedBy)).done().c_str());
    if (a.ending == Ending::Broken) {
        Object o = base("association", "broken", a, a.endAt, from(a.endedBy), to(a.endedBy));
        o.str("detail", a.brokenText);
        std::fprintf(out, "%s\n", o.done().c_str());
    }
}

void message(FILE* out, const Association& a, size_t index) {
    const Message& m = a.messages[index];
    const std::string& from = m.fromRequester ? a.requester : a.acceptor;
    const std::string& to = m.fromRequester ? a.acceptor : a.requester;
    Object o = base("message", m.isResponse() ? "response" : "request", a, m.at, from, to);
    o.num("index", static_cast<long long>(index)).str("from", m.fromRequester ? "requester" : "acceptor");
    o.str("command", m.command).num("command_field", m.commandField, m.commandField >= 0);
    o.num("context_id", m.contextId, m.contextId >= 0).num("message_id", m.messageId, m.messageId >= 0);
    o.num("responds_to_message_id", m.respondedTo, m.respondedTo >= 0);
    o.str("sop_class_uid", m.sopClassUid).str("sop_class_name", uidName(m.sopClassUid));
    o.str("sop_instance_uid", m.sopInstanceUid);
    const bool status = m.status >= 0;
    o.num("status", m.status, status).str("status_hex", status ? statusHex(m.status) : "");
    o.str("status_meaning", status ? statusMeaning(m.commandField, m.status) : "");
    o.str("status_kind", status ? statusKindName(statusKind(m.status)) : "");
    o.str("error_comment", m.errorComment).str("move_destination", m.moveDestination);
    o.raw("sub_operations", m.remaining < 0 && m.completed < 0 && m.failed < 0 && m.warning < 0
                                ? "null"
                                : Object()
                                      .num("remaining", m.remaining, m.remaining >= 0)
                                      .num("completed", m.completed, m.completed >= 0)
                                      .num("failed", m.failed, m.failed >= 0)
                                      .num("warning", m.warning, m.warning >= 0)
                                      .done());
    o.num("answers", m.answers, m.answers >= 0).num("latency_us", m.latencyUs, m.latencyUs >= 0);
    if (m.completeUs >= 0) o.num("end_time_us", m.completeUs);
    o.raw("data_set", m.hasDataSet ? "true" : "false");
    Object keys;
    struct Key { const char* name; uint16_t group, element; };
    static const Key kKeys[] = {
        {"patient_name", 0x0010, 0x0010}, {"patient_id", 0x0010, 0x0020},    {"modality", 0x0008, 0x0060},
        {"study_instance_uid", 0x0020, 0x000d}, {"series_instance_uid", 0x0020, 0x000e},
        {"sop_instance_uid", 0x0008, 0x0018},   {"sop_class_uid", 0x0008, 0x0016},
        {"query_level", 0x0008, 0x0052},        {"accession_number", 0x0008, 0x0050},
        {"study_date", 0x0008, 0x0020},         {"image_box_position", 0x2020, 0x0010},
    };
    for (const Key& k : kKeys) keys.str(k.name, m.dataSetValue(k.group, k.element));
    o.raw("key_elements", keys.done()).str("simple_record", m.simpleLine).str("note", m.decodeError);
    std::string files = "[";
    for (size_t i = 0; i < m.files.size(); ++i) files += (i ? "," : "") + quote(m.files[i]);
    o.raw("files", files + "]");
    if (!m.lost.empty()) o.str("lost", m.lost);
    std::fprintf(out, "%s\n", o.done().c_str());
}

void losses(FILE* out, const Association& a) {
    for (const Loss& l : a.losses) {
        const std::string& from = l.fromRequester ? a.requester : a.acceptor;
        const std::string& to = l.fromRequester ? a.acceptor : a.requester;
        Object o = base("association", "loss", a, l.at, from, to);
        o.str("from", l.fromRequester ? "requester" : "acceptor").str("kind", l.kind).str("text", l.text);
        o.num("message_index", l.message, l.message >= 0);
        std::fprintf(out, "%s\n", o.done().c_str());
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
    for (const Association& a : account.associations) {
        events(out, a);
        for (size_t i = 0; i < a.messages.size(); ++i) message(out, a, i);
        losses(out, a);
        endEvents(out, a);
    }
    const bool ok = std::ferror(out) == 0;
    if (out != stdout && std::fclose(out) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!ok) error = path + ": write error";
    return ok;
}

}  // namespace report
