#include "report/reader.h"

#include "account/entry_text.h"
#include "report/charset.h"
#include "text/text_codec.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <climits>
#include <map>
#include <string_view>
#include <set>
#include <vector>

namespace report {
namespace {

const char kBom[] = "\xEF\xBB\xBF";

// An account's lines one at a time, as UTF-8 by the input's one decision,
// without their line ends: from memory, or read from its file a block at a
// time, so that the reader holds one entry, not the whole text. A line is a
// view into the block (or the decoded line), valid until the next.
class LineSource {
public:
    LineSource(const std::string& bytes, text_codec::Encoding encoding)
        : m_encoding(encoding), m_data(bytes.data()), m_end(bytes.size()) {}
    LineSource(FILE* file, text_codec::Encoding encoding) : m_file(file), m_encoding(encoding), m_block(1 << 20) {
        m_data = m_block.data();
    }
    // Its lines point into it.
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    bool next(std::string_view& line) {
        const char* newline = nullptr;
        while ((newline = static_cast<const char*>(std::memchr(m_data + m_at, '\n', m_end - m_at))) == nullptr &&
               refill()) {
        }
        if (m_at >= m_end) return false;
        const size_t to = newline != nullptr ? static_cast<size_t>(newline - m_data) : m_end;
        std::string_view raw(m_data + m_at, to - m_at);
        m_at = newline != nullptr ? to + 1 : m_end;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (m_first && m_encoding == text_codec::Encoding::Utf8 && raw.substr(0, 3) == kBom) raw.remove_prefix(3);
        m_first = false;
        // A GBK pair never holds a line end: each line decodes alone.
        if (m_encoding == text_codec::Encoding::Gbk) {
            m_decoded.clear();
            text_codec::appendGbkAsUtf8(raw.data(), raw.size(), m_decoded);
            line = m_decoded;
        } else {
            line = raw;
        }
        return true;
    }

private:
    // Moves the unread rest to the block's start (growing it for a line
    // longer than the block) and reads behind it; false at the file's end.
    bool refill() {
        if (m_file == nullptr || m_eof) return false;
        const size_t rest = m_end - m_at;
        std::memmove(m_block.data(), m_block.data() + m_at, rest);
        if (rest == m_block.size()) m_block.resize(m_block.size() * 2);
        m_data = m_block.data();
        m_at = 0;
        m_end = rest;
        const size_t n = std::fread(m_block.data() + rest, 1, m_block.size() - rest, m_file);
        m_end += n;
        if (n == 0) m_eof = true;
        return n != 0;
    }

    FILE* m_file = nullptr;
    text_codec::Encoding m_encoding;
    std::vector<char> m_block;
    const char* m_data = nullptr;
    size_t m_at = 0, m_end = 0;
    bool m_first = true, m_eof = false;
    std::string m_decoded;
};

// The whole file's decision (GBK unless it is UTF-8 throughout, or begins
// with a BOM) and whether it has a CR, read in blocks; then back to its start.
bool scanFile(FILE* file, bool gbk, text_codec::Encoding& encoding, bool& hasCr) {
    // A character cut by a block's end is carried to the front of the next block.
    constexpr size_t kBlock = 1 << 20, kCarry = 4;
    std::vector<char> block(kCarry + kBlock);
    size_t carry = 0;
    bool utf8 = !gbk, first = true, bom = false;
    hasCr = false;
    size_t n;
    while ((n = std::fread(block.data() + kCarry, 1, kBlock, file)) > 0) {
        const char* read = block.data() + kCarry;
        hasCr = hasCr || std::memchr(read, '\r', n) != nullptr;
        if (first) bom = n >= 3 && std::memcmp(read, kBom, 3) == 0;
        first = false;
        if (!utf8 || bom) continue;
        const char* data = read - carry;
        const size_t size = carry + n;
        size_t cut = size;
        for (size_t k = 1; k <= 3 && k <= size; ++k) {
            const unsigned char c = static_cast<unsigned char>(data[size - k]);
            if ((c & 0xC0) == 0xC0) {
                const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                if (length > k) cut = size - k;
                break;
            }
            if ((c & 0x80) == 0) break;
        }
        utf8 = text_codec::validUtf8(data, cut);
        carry = size - cut;
        std::memmove(block.data() + kCarry - carry, data + cut, carry);
    }
    if (std::ferror(file) != 0) return false;
    encoding = bom || (utf8 && carry == 0) ? text_codec::Encoding::Utf8 : text_codec::Encoding::Gbk;
    std::rewind(file);
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // Most lines are told apart by their first byte, without a call to compare.
    if (prefix.empty()) return true;
    return !s.empty() && s[0] == prefix[0] && s.substr(0, prefix.size()) == prefix;
}

// The rest of the line behind one of the account's prefixes, in place.
bool after(std::string_view line, std::string_view prefix, std::string_view& rest) {
    if (!startsWith(line, prefix)) return false;
    rest = line.substr(prefix.size());
    return true;
}

// A number as atoll reads it: blanks, a sign, the digits up to the first
// other byte; one too long for a long long stops at its largest value.
long long toNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        v = v > (LLONG_MAX - digit) / 10 ? LLONG_MAX : v * 10 + digit;
    }
    return negative ? -v : v;
}
int toInt(std::string_view s) { return static_cast<int>(toNumber(s)); }

// A title of the account as the reader sees it: UTF-8, without its line end.
std::string titleOf(const char* written) {
    std::string title = text_codec::gbkToUtf8(written);
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
    return title;
}

// The account's whole-line titles as the reader compares them.
struct Titles {
    std::string associateRq = titleOf(entry_text::kAssociateRq), associateAc = titleOf(entry_text::kAssociateAc),
                associateRj = titleOf(entry_text::kAssociateRj), releaseRq = titleOf(entry_text::kReleaseRq),
                releaseRp = titleOf(entry_text::kReleaseRp), abortRq = titleOf(entry_text::kAbortRq),
                acceptedShort = titleOf(entry_text::kAcceptedShort), rejectedShort = titleOf(entry_text::kRejectedShort),
                releasedShort = titleOf(entry_text::kReleasedShort), brokenStream = titleOf(entry_text::kBrokenStream),
                dataSet = titleOf(entry_text::kDataSet), simpleStore = titleOf(entry_text::kSimpleStore);
    std::vector<std::string> commands;

    Titles() {
        for (const entry_text::CommandTitle& c : entry_text::kCommandTitles) commands.push_back(titleOf(c.title));
    }
    // A message's title ("PDATATF - C_STORE_RQ") is one of the commands'.
    bool command(const std::string& title) const {
        return std::find(commands.begin(), commands.end(), title) != commands.end();
    }
};

const Titles& titles() {
    static const Titles t;
    return t;
}

// A user information line of an association entry, taken into info.
bool userLine(const std::string& l, UserInformation& info) {
    std::string_view v;
    if (after(l, entry_text::kMaxLength, v)) info.maxLength = toNumber(v);
    else if (after(l, entry_text::kImplementationClass, v)) info.implementationClass = v;
    else if (after(l, entry_text::kImplementationVersion, v)) info.implementationVersion = v;
    else if (after(l, entry_text::kAsyncOperations, v)) info.asyncOperations = v;
    else if (after(l, entry_text::kRoleSelection, v)) info.roleSelections.emplace_back(v);
    else if (startsWith(l, entry_text::kUnknownItem)) info.unknownItems.push_back(l);
    else return false;
    return true;
}

std::string trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return std::string(s);
}

bool isDigits(std::string_view s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "[YYYY-MM-DD hh:mm:ss] - " with an optional "Idx:N" behind it.
bool parseStamp(std::string_view line, char (&stamp)[20], int64_t& idx) {
    if (line.size() < 24 || line[0] != '[' || line[20] != ']' || line.compare(21, 3, " - ") != 0) return false;
    if (!isDigits(line, 1, 4) || line[5] != '-' || !isDigits(line, 6, 2) || line[8] != '-' || !isDigits(line, 9, 2) ||
        line[11] != ' ' || !isDigits(line, 12, 2) || line[14] != ':' || !isDigits(line, 15, 2) || line[17] != ':' ||
        !isDigits(line, 18, 2))
        return false;
    std::memcpy(stamp, line.data() + 1, 19);
    stamp[19] = '\0';
    idx = -1;
    if (line.size() == 24) return true;
    if (line.compare(24, 4, "Idx:") != 0 || line.size() == 28 || !isDigits(line, 28, line.size() - 28)) return false;
    idx = toNumber(line.substr(28));
    return true;
}

int64_t stampMicros(const char* stamp) {
    // mktime reads the zone's rules each time: an hour's start is looked up
    // once, its minutes and seconds added (zones change their offset on the hour).
    static thread_local char lastHour[14] = {};
    static thread_local int64_t lastHourUs = 0;
    const int64_t withinHour = (std::atoi(stamp + 14) * 60 + std::atoi(stamp + 17)) * 1000000LL;
    if (lastHour[0] != '\0' && std::memcmp(stamp, lastHour, 13) == 0) return lastHourUs + withinHour;
    std::tm t{};
    t.tm_year = std::atoi(stamp) - 1900;
    t.tm_mon = std::atoi(stamp + 5) - 1;
    t.tm_mday = std::atoi(stamp + 8);
    t.tm_hour = std::atoi(stamp + 11);
    // The plug-in writes local time: time_us is the instant, in UTC.
    t.tm_isdst = -1;
    std::memcpy(lastHour, stamp, 13);
    lastHourUs = static_cast<int64_t>(std::mktime(&t)) * 1000000;
    return lastHourUs + withinHour;
}

// "A.B.C.D:P ---> E.F.G.H:Q TITLE"
bool parseDirection(std::string_view line, std::string& source, std::string& destination, std::string& title) {
    const size_t arrow = line.find(" ---> ");
    if (arrow == std::string::npos || arrow == 0) return false;
    const size_t space = line.find(' ', arrow + 6);
    if (space == std::string::npos) return false;
    source.assign(line.substr(0, arrow));
    destination.assign(line.substr(arrow + 6, space - arrow - 6));
    title.assign(line.substr(space + 1));
    return source.find(':') != std::string::npos && destination.find(':') != std::string::npos;
}

// "(gggg,eeee),VR,LEN,Name\tvalue", with "<" once per nesting level in front.
bool parseElement(const std::string& line, Element& e) {
    size_t p = 0;
    while (p < line.size() && line[p] == '<') ++p;
    if (line.size() < p + 19 || line[p] != '(' || line[p + 5] != ',' || line[p + 10] != ')' || line[p + 11] != ',' ||
        line[p + 14] != ',')
        return false;
    // Four hex digits each, in place: a dump has a line per element.
    auto hex4 = [&](size_t at, uint16_t& out) {
        unsigned v = 0;
        for (size_t k = at; k < at + 4; ++k) {
            const char c = line[k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<unsigned>(d);
        }
        out = static_cast<uint16_t>(v);
        return true;
    };
    if (!hex4(p + 1, e.group) || !hex4(p + 6, e.element)) return false;
    e.depth = static_cast<int>(p);
    e.vr[0] = line[p + 12];
    e.vr[1] = line[p + 13];
    const size_t lengthEnd = line.find(',', p + 15);
    const size_t tab = line.find('\t', p + 15);
    if (lengthEnd == std::string::npos || tab == std::string::npos || lengthEnd > tab) return false;
    const long long length = std::strtoll(line.c_str() + p + 15, nullptr, 10);
    std::string& value = e.value;
    value.assign(line, tab + 1, std::string::npos);
    auto endsInEllipsis = [](const std::string& v) { return v.size() >= 2 && v.compare(v.size() - 2, 2, "..") == 0; };
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value.pop_back();
        value.erase(0, 1);
        // A text longer than 64 bytes is printed cut, with ".." inside the quotes.
        if (length > 64 && endsInEllipsis(value)) value.resize(value.size() - 2);
    } else {
        // Numbers and bytes are each followed by a space, a cut list by "..".
        while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
        if (endsInEllipsis(value)) {
            value.resize(value.size() - 2);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
        }
    }
    return true;
}

// The command names of the account's titles ("C_STORE_RQ") as records name them.
std::string commandName(const std::string& title) {
    std::string name = title;
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

// The entries that name what the capture lacks, by the kind the records give them.
struct LossTitle {
    const char* prefix;
    const char* kind;
};
const LossTitle kLossTitles[] = {
    {entry_text::kGapPrefix, "gap"},
    {entry_text::kLostPrefix, "lost"},
    {entry_text::kMidStream, "mid-stream"},
    {entry_text::kPduPrefix, "pdu"},
};

const char* lossKind(const std::string& title) {
    for (const LossTitle& t : kLossTitles)
        if (startsWith(title, t.prefix)) return t.kind;
    return nullptr;
}

// A loss of the association; "message lost: the data set of C_STORE_RQ
// (message ID 7)..." in it (an entry's title, a dropped stream's line) also
// marks the last such command its sender sent, whose data set never came whole.
void noteLoss(Association& a, const Source& at, bool fromRequester, const char* kind, const std::string& title) {
    a.losses.push_back(Loss{at, fromRequester, kind, title, -1});
    const size_t lost = title.find(entry_text::kLostDataSetOf);
    if (lost == std::string::npos) return;
    const std::string rest = title.substr(lost + std::strlen(entry_text::kLostDataSetOf));
    const std::string command = commandName(rest.substr(0, rest.find(' ')));
    int messageId = -1;
    const size_t id = rest.find(entry_text::kMessageIdOpen);
    if (id != std::string::npos) messageId = std::atoi(rest.c_str() + id + std::strlen(entry_text::kMessageIdOpen));
    for (auto it = a.messages.rbegin(); it != a.messages.rend(); ++it) {
        if (it->fromRequester != fromRequester || it->command != command) continue;
        if (messageId >= 0 && it->messageId != messageId && it->respondedTo != messageId) continue;
        if (it->lost.empty()) it->lost = title;
        a.losses.back().message = static_cast<long>(a.messages.rend() - it) - 1;
        return;
    }
}

// The elements of a data set the records use (its key elements, what names
// its file, an image box's image); the others are dropped as they are read,
// so that a message costs what its record shows, not its whole dump.
bool kept(const Element& e) {
    if (e.group == 0x2020 && (e.element == 0x0110 || e.element == 0x0111)) return true;
    if (e.depth != 0) return false;
    static const uint32_t kKept[] = {0x00080016, 0x00080018, 0x00080020, 0x00080050, 0x00080052, 0x00080060,
                                     0x00100010, 0x00100020, 0x0020000d, 0x0020000e, 0x20200010};
    const uint32_t tag = static_cast<uint32_t>(e.group) << 16 | e.element;
    return std::find(std::begin(kKept), std::end(kKept), tag) != std::end(kKept);
}

// The numbers of a US/UL value as printed ("0001 0002 "); the first of them.
int firstNumber(const std::string& value) {
    if (value.empty()) return -1;
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    return end == value.c_str() ? -1 : static_cast<int>(v);
}

// "Saved as NAME: why": the name a data set was saved under when it is not the plain one.
std::string savedName(const std::string& line) {
    const size_t from = std::strlen(entry_text::kSavedAs);
    const size_t colon = line.find(": ", from);
    return line.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
}

// The plug-in writes only into its working directory: a name it gives is a
// bare file name. Any other (a path, "..", a drive) names no file it wrote.
bool bareFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

struct Entry {
    Source at;
    std::string source, destination, title;
    std::vector<std::string> body;
    long frameFile = -1;  // the capture file its Idx is in, -1 for none
};

std::string connectionKey(const std::string& a, const std::string& b) { return a < b ? a + "|" + b : b + "|" + a; }

std::string frameMismatch(const AccountText& text, const Entry& entry, const std::string& capture, const char* what) {
    char line[512];
    std::snprintf(line, sizeof line, "%s: frame %lld %s, but %s line %zu names it for %s ---> %s: the window text is "
                  "not from this capture",
                  capture.c_str(), static_cast<long long>(entry.at.idx), what, text.name.c_str(), entry.at.line,
                  entry.source.c_str(), entry.destination.c_str());
    return line;
}

}  // namespace

std::string Message::dataSetValue(uint16_t group, uint16_t element) const {
    for (const Element& e : dataSet)
        if (e.depth == 0 && e.group == group && e.element == element) return trimRight(e.value);
    return "";
}

int64_t Association::startUs() const {
    if (haveRequest) return requestAt.timeUs;
    if (haveAnswer) return answerAt.timeUs;
    return messages.empty() ? endAt.timeUs : messages.front().at.timeUs;
}

int64_t Association::endUs() const {
    int64_t end = startUs();
    if (haveAnswer && answerAt.timeUs > end) end = answerAt.timeUs;
    for (const Message& m : messages)
        if (m.at.timeUs > end) end = m.at.timeUs;
    if (ending != Ending::Open && endAt.timeUs > end) end = endAt.timeUs;
    return end;
}

SharedText Association::abstractSyntaxOf(int contextId) const {
    // Answers list the contexts in the order proposed, IDs 1, 3, 5, ...: looked up there first.
    const size_t at = contextId > 0 ? static_cast<size_t>(contextId - 1) / 2 : 0;
    if (at < proposed.size() && proposed[at].id == contextId) return proposed[at].abstractSyntax;
    for (const ProposedContext& c : proposed)
        if (c.id == contextId) return c.abstractSyntax;
    return SharedText();
}

bool Reader::read(const AccountText& text, Account& account, std::string& error) {
    // One decision for the whole input, then its lines one at a time.
    text_codec::Encoding encoding = text_codec::Encoding::Gbk;
    bool hasCr = false;
    FILE* file = text.file;
    FILE* opened = nullptr;
    if (file == nullptr && !text.path.empty()) {
        file = opened = std::fopen(text.path.c_str(), "rb");
        if (file == nullptr) {
            error = text.name + ": " + std::strerror(errno);
            return false;
        }
    }
    if (file != nullptr) {
        std::rewind(file);
        if (!scanFile(file, text.gbk, encoding, hasCr)) {
            if (opened != nullptr) std::fclose(opened);
            error = text.name + ": read error";
            return false;
        }
    } else {
        encoding = text.gbk ? text_codec::Encoding::Gbk : text_codec::decide(text.bytes);
        hasCr = text.bytes.find('\r') != std::string::npos;
    }
    struct Closer {
        FILE* f;
        ~Closer() {
            if (f != nullptr) std::fclose(f);
        }
    } closer{opened};
    LineSource source = file != nullptr ? LineSource(file, encoding) : LineSource(text.bytes, encoding);
    // The host's UTF-8 window was decoded from GBK too; it alone has LF line ends.
    const bool gbkDecoded = encoding == text_codec::Encoding::Gbk || !hasCr;
    // A log file is named from AE titles, which are GBK where its text is: shown as UTF-8.
    const bool gbkFile = !text.gbk && encoding == text_codec::Encoding::Gbk;
    const std::string name =
        text_codec::validUtf8(text.name) && !gbkFile ? text.name : text_codec::gbkToUtf8(text.name);
    account.inputs.push_back(name);
    const std::string unknownCommand = titleOf(entry_text::kUnknownCommand);

    const Titles& kTitles = titles();
    TextPool& texts = *account.texts;
    // Associations by connection, the latest one on each.
    std::map<std::string, size_t> current;
    bool isLog = false;  // told by the first entry: a log's entries have no Idx
    long entryCapture = -1;  // the capture file of the entry being read
    auto find = [&](const Entry& e) -> Association* {
        auto it = current.find(connectionKey(e.source, e.destination));
        return it == current.end() ? nullptr : &account.associations[it->second];
    };
    auto begin = [&](const std::string& requester, const std::string& acceptor) -> Association& {
        Association& a = account.associations.emplace_back();
        a.number = static_cast<int>(account.associations.size());
        a.requester = requester;
        a.acceptor = acceptor;
        if (isLog) a.logFile = name;
        a.capture = entryCapture;
        current[connectionKey(requester, acceptor)] = account.associations.size() - 1;
        return a;
    };

    // Messages in the capture, each direction's in the order they completed,
    // for the entries in the order they were written. A message the account
    // leaves out (one it could not decode) would pair the rest wrongly, and
    // one whose place is before its entry's Idx says that they did (a data
    // set's entry names the frame where the run of its last bytes began, so
    // its place must reach that frame): the entries then keep their Idx times.
    bool placeable = !m_frames.messages.empty();
    std::map<std::string, size_t> placed;  // "file|from>to|kind" -> entries placed
    std::map<std::string, bool> misplaced;
    auto placeOf = [&](const Entry& e, bool dataSet) -> const MessageSpan* {
        if (!placeable || e.frameFile < 0 || static_cast<size_t>(e.frameFile) >= m_frames.messages.size()) return nullptr;
        const MessageTimes::Spans* spans = m_frames.messages[static_cast<size_t>(e.frameFile)].spans(e.source, e.destination);
        if (spans == nullptr) return nullptr;
        const std::string key = std::to_string(e.frameFile) + "|" + e.source + ">" + e.destination + (dataSet ? "|d" : "|c");
        const std::vector<MessageSpan>& list = dataSet ? spans->dataSets : spans->commands;
        const size_t n = placed[key]++;
        if (misplaced[key] || n >= list.size() || (dataSet ? list[n].lastFrame : list[n].firstFrame) < e.at.idx) {
            misplaced[key] = true;
            return nullptr;
        }
        return &list[n];
    };
    std::vector<std::string> pendingLoose;  // texts since the last entry, taken with the next
    Association* last = nullptr;
    // A text outside the entries: an error of the plug-in's is a loss of the
    // association it names (a dropped stream by its endpoints) or of the one
    // it was written beside; anything else notes the last message.
    auto looseText = [&](const std::string& line, Association* near) {
        if (startsWith(line, entry_text::kDecodeFailed) || line == unknownCommand) placeable = false;
        if (!startsWith(line, entry_text::kErrorPrefix)) {
            if (last != nullptr && !last->messages.empty()) last->messages.back().decodeError = line;
            return;
        }
        const char* kind = "error";
        Association* hit = near;
        bool fromRequester = true;
        std::string_view rest;
        std::string source, destination, title;
        if (after(line, entry_text::kStreamDropped, rest)) {
            kind = "dropped";
            const size_t colon = rest.find(": ");
            if (colon != std::string::npos && parseDirection(rest.substr(0, colon), source, destination, title)) {
                Entry named;
                named.source = source;
                named.destination = destination;
                if (Association* by = find(named)) hit = by;
                fromRequester = hit != nullptr && hit->requester == source;
            }
        } else if (startsWith(line, entry_text::kStreamsDropped)) {
            kind = "dropped";
        } else if (after(line, entry_text::kCannotWrite, rest)) {
            kind = "cannot-write";
        } else if (startsWith(line, titleOf(entry_text::kMessageLostNewRequest).c_str())) {
            kind = "lost";
        }
        if (hit == nullptr) {
            account.unplaced.push_back(Loss{Source{name, 0, "", -1, 0, false}, true, kind, line, -1});
            return;
        }
        // A dropped stream's "; message lost: the data set of ..." marks that message as an entry would.
        noteLoss(*hit, hit->messages.empty() ? hit->requestAt : hit->messages.back().at, fromRequester, kind, line);
    };
    // An entry's time: the capture's frame Idx, checked against the entry's endpoints.
    auto timeOf = [&](Entry& e) -> bool {
        e.at.timeUs = stampMicros(e.at.stamp);
        if (m_frames.empty() || e.at.idx < 0) return true;
        const char* problem = nullptr;
        for (size_t f = m_frameFile; f < m_frames.files.size(); ++f) {
            const std::vector<Frame>& frames = m_frames.files[f];
            problem = nullptr;
            if (e.at.idx < 1 || static_cast<size_t>(e.at.idx) > frames.size())
                problem = "does not exist";
            else {
                const Frame& frame = frames[static_cast<size_t>(e.at.idx) - 1];
                if (!frame.tcp)
                    problem = "is not a TCP/IPv4 frame";
                else if (frame.source() != e.source || frame.destination() != e.destination)
                    problem = "goes between other endpoints";
            }
            if (problem == nullptr) {
                m_frameFile = f;
                e.frameFile = static_cast<long>(f);
                e.at.timeUs = frames[static_cast<size_t>(e.at.idx) - 1].timeUs;
                e.at.captureTime = true;
                return true;
            }
        }
        error = frameMismatch(text, e, m_frames.names[m_frameFile], problem);
        return false;
    };

    auto handle = [&](const Entry& e) -> bool {
        entryCapture = e.frameFile;
        const std::string& t = e.title;
        Association* a = find(e);
        for (const std::string& l : pendingLoose) looseText(l, a != nullptr ? a : last);
        pendingLoose.clear();

        if (t == kTitles.associateRq) {
            Association& r = begin(e.source, e.destination);
            r.haveRequest = true;
            r.requestAt = e.at;
            ProposedContext* context = nullptr;
            for (const std::string& l : e.body) {
                std::string_view v;
                if (after(l, entry_text::kCallingAe, v)) r.callingAe = trimRight(v);
                else if (after(l, entry_text::kCalledAe, v)) r.calledAe = trimRight(v);
                else if (after(l, entry_text::kApplicationContext, v)) r.applicationContext = v;
                else if (after(l, entry_text::kContextId, v)) {
                    r.proposed.push_back(ProposedContext{toInt(v), {}, {}});
                    context = &r.proposed.back();
                } else if (after(l, entry_text::kAbstractSyntax, v) && context) context->abstractSyntax = texts.intern(v);
                else if (after(l, entry_text::kTransferSyntax, v) && context) {
                    // A context proposes a few: room for four at once.
                    if (context->transferSyntaxes.empty()) context->transferSyntaxes.reserve(4);
                    context->transferSyntaxes.push_back(texts.intern(v));
                } else {
                    userLine(l, r.requestInfo);
                }
            }
            last = &r;
            return true;
        }
        const bool rejected = t == kTitles.associateRj || t == kTitles.rejectedShort;
        if (t == kTitles.associateAc || t == kTitles.acceptedShort || rejected) {
            if (a == nullptr || a->haveAnswer) a = &begin(e.destination, e.source);
            a->haveAnswer = true;
            a->answerAt = e.at;
            AcceptedContext* context = nullptr;
            // The answer has a line for each proposed context.
            a->accepted.reserve(a->proposed.size());
            for (const std::string& l : e.body) {
                std::string_view v;
                if (after(l, entry_text::kCallingAe, v)) {
                    if (a->callingAe.empty()) a->callingAe = trimRight(v);
                } else if (after(l, entry_text::kCalledAe, v)) {
                    if (a->calledAe.empty()) a->calledAe = trimRight(v);
                } else if (after(l, entry_text::kApplicationContext, v)) {
                    if (a->applicationContext.empty()) a->applicationContext = v;
                } else if (after(l, entry_text::kContextId, v)) {
                    a->accepted.push_back(AcceptedContext{toInt(v), {}, {}});
                    context = &a->accepted.back();
                } else if (after(l, entry_text::kContextResult, v) && context) context->result = texts.intern(v);
                else if (after(l, entry_text::kTransferSyntax, v) && context) {
                    if (!v.empty()) context->transferSyntax = texts.intern(v);
                } else if (userLine(l, a->acceptInfo)) {
                } else if (after(l, entry_text::kRejectResult, v)) {
                    a->rejectResult = toInt(v);
                    a->rejectText = v;
                } else if (after(l, entry_text::kRejectSource, v)) {
                    a->rejectSource = toInt(v);
                    a->rejectText.append("; ").append(v);
                } else if (after(l, entry_text::kRejectReason, v)) {
                    a->rejectReason = toInt(v);
                    a->rejectText.append("; ").append(v);
                }
            }
            if (rejected) {
                a->ending = Ending::Rejected;
                a->endAt = e.at;
                a->endedBy = "acceptor";
            }
            last = a;
            return true;
        }
        // Something on a connection whose start the account does not show:
        // a request comes from the requester, a response from the acceptor.
        // A loss entry tells neither: until a message does, its sender is
        // taken for the acceptor, and the sides turned when a message says otherwise.
        const bool request = (startsWith(t, entry_text::kPDataPrefix) && t.size() > 3 &&
                              t.compare(t.size() - 3, 3, "_RQ") == 0) ||
                             t == kTitles.releaseRq || t == kTitles.releasedShort;
        const bool response = startsWith(t, entry_text::kPDataPrefix) && t.size() > 4 &&
                              t.compare(t.size() - 4, 4, "_RSP") == 0;
        if (a == nullptr) {
            a = request ? &begin(e.source, e.destination) : &begin(e.destination, e.source);
        } else if (!a->haveRequest && !a->haveAnswer && a->messages.empty() && (request || response) &&
                   (e.source == a->requester) != request) {
            std::swap(a->requester, a->acceptor);
            for (Loss& l : a->losses) l.fromRequester = !l.fromRequester;
        }
        last = a;
        const std::string side = e.source == a->requester ? "requester" : "acceptor";
        if (t == kTitles.releaseRq || t == kTitles.releasedShort) {
            a->releaseRequested = true;
            a->releaseRequestAt = e.at;
            a->releaseRequestedBy = side;
            if (a->ending == Ending::Open) {
                a->endAt = e.at;
                a->endedBy = side;
            }
            return true;
        }
        if (t == kTitles.releaseRp) {
            a->releaseAnswered = true;
            a->releaseAnswerAt = e.at;
            if (a->ending == Ending::Open) a->ending = Ending::Released;
            a->endAt = e.at;
            return true;
        }
        if (t == kTitles.abortRq) {
            for (const std::string& l : e.body)
                if (std::sscanf(l.c_str(), entry_text::kAbortFields, &a->abortSource, &a->abortReason) == 2) break;
            a->ending = Ending::Aborted;
            a->endAt = e.at;
            a->endedBy = side;
            return true;
        }
        if (startsWith(t, kTitles.brokenStream.c_str())) {
            a->ending = Ending::Broken;
            a->endAt = e.at;
            a->endedBy = side;
            a->brokenText = trimRight(t.substr(kTitles.brokenStream.size()));
            if (!a->brokenText.empty() && a->brokenText[0] == ' ') a->brokenText.erase(0, 1);
            return true;
        }
        if (const char* kind = lossKind(t)) {
            noteLoss(*a, e.at, e.source == a->requester, kind, t);
            return true;
        }
        if (t != kTitles.dataSet && t != kTitles.simpleStore && !kTitles.command(t)) {
            error = name + ": line " + std::to_string(e.at.line + 1) + ": unknown entry title \"" + t + "\"";
            return false;
        }
        const std::string what = t.substr(std::strlen(entry_text::kPDataPrefix));
        const bool fromRequester = e.source == a->requester;
        std::vector<Element> elements;
        int contextId = -1;
        std::string savedAs;
        const bool dataSet = t == kTitles.dataSet;
        bool lastKept = false;  // the element a line that is none continues was kept
        for (const std::string& l : e.body) {
            Element el;
            std::string_view v;
            if (after(l, entry_text::kContextId, v)) {
                contextId = toInt(v);
            } else if (parseElement(l, el)) {
                // Of a data set only what its records use, and its character set.
                lastKept = !dataSet || kept(el) || (el.depth == 0 && el.group == 0x0008 && el.element == 0x0005);
                if (lastKept) elements.push_back(std::move(el));
            } else if (startsWith(l, entry_text::kSavedAs)) {
                savedAs = savedName(l);
            } else if (lastKept && !elements.empty()) {
                elements.back().value += "\n" + l;
            }
        }
        const MessageSpan* span = placeOf(e, t == kTitles.dataSet);
        if (t == kTitles.dataSet) {
            std::string characterSet;
            for (const Element& el : elements)
                if (el.depth == 0 && el.group == 0x0008 && el.element == 0x0005) characterSet = trimRight(el.value);
            elements.erase(std::remove_if(elements.begin(), elements.end(), [](const Element& el) { return !kept(el); }),
                           elements.end());
            for (Element& el : elements)
                if (textVr(el.vr)) el.value = decodeValue(el.value, characterSet, gbkDecoded);
            // The data set of the last command its sender sent.
            Message* command = nullptr;
            for (auto it = a->messages.rbegin(); it != a->messages.rend(); ++it)
                if (it->fromRequester == fromRequester) {
                    command = &*it;
                    break;
                }
            if (command == nullptr) {
                a->messages.push_back(Message{});
                command = &a->messages.back();
                command->at = e.at;
                command->fromRequester = fromRequester;
            }
            command->hasDataSet = true;
            command->dataSet = std::move(elements);
            command->savedAs = savedAs;
            if (span != nullptr && command->completeUs >= 0) command->completeUs = span->lastUs;
            return true;
        }
        Message m;
        m.at = e.at;
        if (span != nullptr) {
            m.at.timeUs = span->firstUs;
            m.firstFrame = span->firstFrame;
            m.completeUs = span->lastUs;
        }
        m.fromRequester = fromRequester;
        m.contextId = contextId;
        if (t == kTitles.simpleStore) {
            // The shortened record: the command line, then "[modality] - name id" and "UID: ..." of its data set.
            m.command = "C-STORE-RQ";
            m.commandField = 0x0001;
            for (const std::string& l : e.body) {
                std::string_view v;
                if (startsWith(l, entry_text::kSavedAs)) {
                    m.savedAs = savedName(l);
                } else if (after(l, entry_text::kSimpleUid, v)) {
                    m.sopInstanceUid = v;
                    m.hasDataSet = true;
                    m.dataSet.push_back(Element{0, 0x0008, 0x0018, m.sopInstanceUid});
                } else if (!l.empty() && l[0] == '[') {
                    // "[modality] - name id": the name may hold spaces, the ID is taken to hold none.
                    m.simpleLine = l;
                    m.hasDataSet = true;
                    const size_t close = l.find("] - ");
                    if (close != std::string::npos) {
                        const std::string rest = l.substr(close + 4);
                        const size_t space = rest.rfind(' ');
                        m.dataSet.push_back(Element{0, 0x0008, 0x0060, l.substr(1, close - 1)});
                        m.dataSet.push_back(Element{0, 0x0010, 0x0010, rest.substr(0, space)});
                        if (space != std::string::npos)
                            m.dataSet.push_back(Element{0, 0x0010, 0x0020, rest.substr(space + 1)});
                    }
                }
            }
        } else {
            m.command = commandName(what);
        }
        for (const Element& el : elements) {
            if (el.group != 0 || el.depth != 0) continue;
            switch (el.element) {
            case 0x0002: m.sopClassUid = el.value; break;
            case 0x0003: if (m.sopClassUid.empty()) m.sopClassUid = el.value; break;
            case 0x0100: m.commandField = firstNumber(el.value); break;
            case 0x0110: m.messageId = firstNumber(el.value); break;
            case 0x0120: m.respondedTo = firstNumber(el.value); break;
            case 0x0600: m.moveDestination = trimRight(el.value); break;
            case 0x0900: m.status = firstNumber(el.value); break;
            case 0x0902: m.errorComment = trimRight(el.value); break;
            case 0x1000: m.sopInstanceUid = el.value; break;
            case 0x1001: if (m.sopInstanceUid.empty()) m.sopInstanceUid = el.value; break;
            case 0x1020: m.remaining = firstNumber(el.value); break;
            case 0x1021: m.completed = firstNumber(el.value); break;
            case 0x1022: m.failed = firstNumber(el.value); break;
            case 0x1023: m.warning = firstNumber(el.value); break;
            }
        }
        a->messages.push_back(std::move(m));
        return true;
    };

    // The entries, each: timestamp line, direction line, body up to the empty line.
    bool sawEntry = false;
    size_t number = 0;  // of the line read last, from 1
    std::string_view line;
    Entry e;  // one for every entry, so that its body lines keep their buffers
    while (source.next(line)) {
        ++number;
        e.at = Source();
        e.frameFile = -1;
        if (parseStamp(line, e.at.stamp, e.at.idx)) {
            std::string_view direction;
            if (!source.next(direction) || !parseDirection(direction, e.source, e.destination, e.title)) {
                error = name + ": line " + std::to_string(number + 1) +
                        ": no direction line (\"ADDRESS:PORT ---> ADDRESS:PORT TITLE\") after the time stamp";
                return false;
            }
            e.at.file = name;
            e.at.line = number;
            ++number;
            // Every entry ends with an empty line: one that does not was cut off.
            bool ended = false;
            size_t lines = 0;
            while (source.next(line)) {
                ++number;
                if (line.empty()) {
                    ended = true;
                    break;
                }
                if (lines < e.body.size()) e.body[lines].assign(line);
                else e.body.emplace_back(line);
                ++lines;
            }
            e.body.resize(lines);
            if (!ended) {
                error = name + ": line " + std::to_string(number) +
                        ": the account ends inside an entry (the file was cut off)";
                return false;
            }
            if (!sawEntry) isLog = e.at.idx < 0;
            sawEntry = true;
            if (!timeOf(e) || !handle(e)) return false;
            continue;
        }
        if (line.empty()) continue;
        if (!sawEntry) {
            error = name + ": line " + std::to_string(number) +
                    ": not an account of the plug-in (it begins with \"[YYYY-MM-DD hh:mm:ss] - \" entries)";
            return false;
        }
        pendingLoose.emplace_back(line);
    }
    for (const std::string& l : pendingLoose) looseText(l, last);
    if (m_frames.empty() == false && sawEntry) account.captureTimes = true;
    account.captures = m_frames.names;
    return true;
}

namespace {

// The regular files of a directory, listed once: an account names thousands.
class DirectoryFiles {
public:
    explicit DirectoryFiles(const std::string& dir) : m_dir(dir) {}
    bool has(const std::string& name) {
        if (!m_listed) {
            m_listed = true;
            if (DIR* d = opendir(m_dir.c_str())) {
                while (const dirent* e = readdir(d)) {
                    struct stat st;
                    const bool regular = e->d_type == DT_REG ||
                                         (e->d_type == DT_UNKNOWN && stat((m_dir + "/" + e->d_name).c_str(), &st) == 0 &&
                                          S_ISREG(st.st_mode));
                    if (regular) m_names.insert(e->d_name);
                }
                closedir(d);
            }
        }
        return m_names.count(name) != 0;
    }

private:
    std::string m_dir;
    bool m_listed = false;
    std::set<std::string> m_names;
};

// The name the plug-in gives the nth file of a stem in one run.
std::string nthName(const std::string& stem, const std::string& extension, int n) {
    return n <= 1 ? stem + extension : stem + "_" + std::to_string(n) + extension;
}

}  // namespace

void Reader::finish(Account& account, const std::string& filesDir, const std::set<std::string>& heldBefore) {
    std::set<std::string> handedOut;  // names the plug-in gave in this run
    DirectoryFiles files(filesDir.empty() ? std::string(".") : filesDir);
    for (Association& a : account.associations) {
        std::vector<bool> answered(a.messages.size(), false);
        // A request answered by a later one (C-CANCEL) or by nothing by design has none of its own.
        auto awaitsAnswer = [](const Message& m) { return !m.isResponse() && m.commandField >= 0 && m.commandField != 0x0FFF; };
        for (size_t i = 0; i < a.messages.size(); ++i) {
            Message& m = a.messages[i];
            if (m.isResponse()) {
                // The request with the message ID answered; in the shortened record a C-STORE-RQ
                // has none, and the oldest one still unanswered is taken.
                long match = -1;
                for (size_t k = i; k-- > 0;) {
                    const Message& q = a.messages[k];
                    if (q.fromRequester == m.fromRequester || q.isResponse() ||
                        q.commandField != (m.commandField & 0x7fff))
                        continue;
                    if (m.respondedTo >= 0 && q.messageId == m.respondedTo) {
                        match = static_cast<long>(k);
                        break;
                    }
                    if (q.messageId < 0 && !answered[k]) match = static_cast<long>(k);
                }
                if (match >= 0) {
                    answered[static_cast<size_t>(match)] = true;
                    m.answers = match;
                    m.latencyUs = m.at.timeUs - a.messages[static_cast<size_t>(match)].at.timeUs;
                }
            }
            // Files the plug-in saved from this message, named as it names them.
            std::string stem, extension;
            if (m.commandField == 0x0001 && m.hasDataSet) {
                std::string uid = m.dataSetValue(0x0008, 0x0018);
                if (uid.empty()) uid = m.sopInstanceUid;
                extension = ".dcm";
                for (char c : uid) stem += (c >= '0' && c <= '9') || c == '.' ? c : '_';
                if (uid.empty()) stem = "1";
            } else if (m.commandField == 0x0120 && m.hasDataSet) {
                bool image = false;
                for (const Element& e : m.dataSet)
                    if (e.group == 0x2020 && (e.element == 0x0110 || e.element == 0x0111)) image = true;
                if (image) {
                    char name[32];
                    std::snprintf(name, sizeof name, "print_%02d", std::max(0, firstNumber(m.dataSetValue(0x2020, 0x0010))));
                    stem = name;
                    extension = ".jpg";
                }
            }
            if (stem.empty()) continue;
            // A data set with a UID keeps its one name; the others are numbered in the run.
            const bool numbered = extension == ".jpg" || stem == "1";
            // The plug-in takes the first of stem, stem_2, ... that nothing holds: not a
            // name it gave in this run, nor a file that was there before it.
            std::string name = m.savedAs.empty() ? nthName(stem, extension, 1) : m.savedAs;
            for (int n = 2; numbered && m.savedAs.empty() && (handedOut.count(name) || heldBefore.count(name)); ++n)
                name = nthName(stem, extension, n);
            handedOut.insert(name);
            // "[Error] Cannot write NAME: ..." hit the message whose file it would have been.
            const std::string cannot = std::string(entry_text::kCannotWrite) + stem + extension + ": ";
            for (Loss& l : a.losses)
                if (l.message < 0 && l.kind == "cannot-write" && startsWith(l.text, cannot.c_str())) {
                    l.message = static_cast<long>(i);
                    l.at = m.at;
                    l.fromRequester = m.fromRequester;
                }
            // Only files inside --files: a "Saved as" line with a path shows none.
            if (bareFileName(name) && !heldBefore.count(name) && files.has(name)) m.files.push_back(name);
        }
        for (size_t i = 0; i < a.messages.size(); ++i)
            if (awaitsAnswer(a.messages[i]) && !answered[i]) a.unanswered.push_back(i);
        // No end in the account: a RST in the capture after its start ended it.
        if (a.ending == Ending::Open && !a.released() && a.capture >= 0 &&
            static_cast<size_t>(a.capture) < m_frames.messages.size()) {
            const MessageTimes& times = m_frames.messages[static_cast<size_t>(a.capture)];
            for (const bool requester : {true, false}) {
                const MessageTimes::Spans* spans =
                    requester ? times.spans(a.requester, a.acceptor) : times.spans(a.acceptor, a.requester);
                if (spans == nullptr || spans->resetUs < a.startUs() ||
                    (a.ending == Ending::Reset && spans->resetUs >= a.endAt.timeUs))
                    continue;
                a.ending = Ending::Reset;
                a.endedBy = requester ? "requester" : "acceptor";
                a.endAt = Source();
                a.endAt.timeUs = spans->resetUs;
                a.endAt.captureTime = true;
            }
        }
    }
}

}  // namespace report
