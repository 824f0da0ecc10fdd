// The structured records that the report reader builds from the plug-in's
// account: associations with their negotiation and the DIMSE messages sent on
// them, each entry with the time it was seen.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace report {

// A text that many records repeat (the UIDs of a hundred presentation
// contexts in every association), held once in its account's pool.
class SharedText {
public:
    SharedText() = default;
    explicit SharedText(const std::string* text) : m_text(text) {}
    const std::string& str() const { return m_text != nullptr ? *m_text : none(); }
    operator const std::string&() const { return str(); }
    bool empty() const { return str().empty(); }
    bool operator==(const char* other) const { return str() == other; }
    // The same for every record sharing the text (null for none): a writer's key for what it made of it.
    const void* identity() const { return m_text; }

private:
    static const std::string& none() {
        static const std::string kNone;
        return kNone;
    }
    const std::string* m_text = nullptr;
};

// The pool: each distinct text once, where it stays while the pool lives.
class TextPool {
public:
    SharedText intern(std::string_view text) {
        // Met again and again: looked up first by a cheap hash of the length
        // and the last bytes (where UIDs differ), compared whole.
        size_t slot = text.size();
        for (size_t i = text.size() > 4 ? text.size() - 4 : 0; i < text.size(); ++i)
            slot = slot * 31 + static_cast<unsigned char>(text[i]);
        const std::string*& recent = m_recent[slot % kRecent];
        if (recent != nullptr && *recent == text) return SharedText(recent);
        const auto it = m_index.find(text);
        if (it != m_index.end()) return SharedText(recent = it->second);
        const std::string& held = m_texts.emplace_back(text);
        m_index.emplace(held, &held);
        return SharedText(recent = &held);
    }

private:
    static constexpr size_t kRecent = 256;
    std::deque<std::string> m_texts;
    std::unordered_map<std::string_view, const std::string*> m_index;
    const std::string* m_recent[kRecent] = {};
};

// Where an entry of the account came from and when it was seen.
struct Source {
    std::string file;        // the account file (window text or association log)
    size_t line = 0;         // its timestamp line, 1-based
    char stamp[20] = {};     // the entry's local time as written: "YYYY-MM-DD hh:mm:ss"
    int64_t idx = -1;        // the window's Idx (packet index), -1 when the entry has none
    int64_t timeUs = 0;      // capture time of frame Idx with --capture, else the stamp (µs since 1970)
    bool captureTime = false;
};

// One element line of a data set dump.
struct Element {
    int depth = 0;           // sequence nesting ("<" per level)
    uint16_t group = 0, element = 0;
    std::string value;       // as printed: text values without their quotes, a cut value without "..",
                             // text VRs decoded by the data set's Specific Character Set
    char vr[3] = {};
};

struct ProposedContext {
    int id = 0;
    SharedText abstractSyntax;
    std::vector<SharedText> transferSyntaxes;
};

struct AcceptedContext {
    int id = 0;
    SharedText result;              // "Accept", "Reject AbstractSyntax", "Reject TransferSyntax", "Reject"
    SharedText transferSyntax;      // the one answered (may be empty)
};

struct UserInformation {
    int64_t maxLength = -1;
    std::string implementationClass, implementationVersion;
    std::string asyncOperations;    // "invoked, performed"
    std::vector<std::string> roleSelections;
    std::vector<std::string> unknownItems;
};

struct Message {
    Source at;
    bool fromRequester = true;      // sent by the association's requester
    std::string command;            // "C-STORE-RQ" and the like; "" for an unknown command
    int commandField = -1;
    int contextId = -1;
    int messageId = -1;
    int respondedTo = -1;           // MessageIDBeingRespondedTo
    std::string sopClassUid, sopInstanceUid;
    int status = -1;                // -1: the message has no status
    std::string errorComment, moveDestination;
    int remaining = -1, completed = -1, failed = -1, warning = -1;
    bool hasDataSet = false;        // a data set followed the command
    std::vector<Element> dataSet;   // the elements the records use (the shortened record: its summary's)
    std::string simpleLine;         // the shortened record's "[modality] - name id" line
    std::string decodeError;        // "Failed to decode DataSet: N!" or "Unknowed Command"
    long answers = -1;              // index (in the association) of the request a response answers
    int64_t latencyUs = -1;         // from that request's first byte to this response's first byte
    uint32_t firstFrame = 0;        // the frame holding its first byte, 0 when the capture does not tell
    int64_t completeUs = -1;        // capture time of the frame completing it (its data set's last byte), -1: unknown
    std::string savedAs;            // the name the account's "Saved as NAME: ..." line gives the saved data set
    std::vector<std::string> files; // files the plug-in saved from this message (names, in --files)
    std::string lost;               // the account's "message lost: ..." entry that names it, when one does

    bool isResponse() const { return commandField >= 0 && (commandField & 0x8000) != 0; }
    // The value of a data-set element, "" when it is missing.
    std::string dataSetValue(uint16_t group, uint16_t element) const;
};

// Reset: the account shows no end, and the capture a TCP RST of its connection.
enum class Ending { Open, Released, Aborted, Rejected, Broken, Reset };

// An entry that names what the capture lacks: a TCP gap, a message lost or
// cut off by the end of the capture, a start in the middle of the
// association, a PDU skipped or longer than announced.
struct Loss {
    Source at;
    bool fromRequester = true;
    std::string kind;               // "gap", "lost", "mid-stream", "pdu", "dropped", "cannot-write", "error"
    std::string text;               // the entry's title (or the error's line) as written
    long message = -1;              // index (in the association) of the message it hit, -1 for none
};

struct Association {
    int number = 0;                  // 1-based, in order of appearance
    std::string requester, acceptor; // "address:port"
    std::string callingAe, calledAe;
    std::string applicationContext;
    std::vector<ProposedContext> proposed;
    std::vector<AcceptedContext> accepted;
    UserInformation requestInfo, acceptInfo;
    bool haveRequest = false, haveAnswer = false;
    Source requestAt, answerAt, endAt;
    Ending ending = Ending::Open;
    std::string endedBy;             // "requester" or "acceptor"
    int rejectResult = -1, rejectSource = -1, rejectReason = -1;
    std::string rejectText;          // the three texts of the account, joined with "; "
    int abortSource = -1, abortReason = -1;
    std::string brokenText;          // the "DICOM协议数据异常" line's details
    bool releaseRequested = false, releaseAnswered = false;
    Source releaseRequestAt, releaseAnswerAt;
    std::string releaseRequestedBy;
    std::vector<Message> messages;
    std::vector<Loss> losses;
    std::string logFile;             // the association log it was read from, if any
    long capture = -1;               // index in Account::captures of the capture its times come from
    std::vector<size_t> unanswered;  // the requests no response answered (indexes in messages)

    // Ended by release (its answer seen, or its request in the shortened account).
    bool released() const { return ending == Ending::Released || (ending == Ending::Open && releaseRequested); }
    int64_t startUs() const;
    int64_t endUs() const;
    // The abstract syntax the requester proposed for a context, "" when unknown.
    SharedText abstractSyntaxOf(int contextId) const;
};

struct Account {
    std::deque<Association> associations;  // a deque: thousands, never moved as more come
    std::shared_ptr<TextPool> texts = std::make_shared<TextPool>();  // the associations' shared texts
    bool captureTimes = false;       // every time comes from the capture
    std::vector<std::string> inputs;
    std::vector<std::string> captures;  // the capture files, in replay order
    std::vector<Loss> unplaced;      // errors of the plug-in's no association can be told for
};

}  // namespace report
