#include "account/logger.h"

#include "platform/win32.h"
#include "support/mutex.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

const char kModuleName[] = "quorvel";

#ifdef _WIN32
const char kPathSeparator = '\\';
bool isAbsoluteName(const std::string& name) { return name.find(":\\") != std::string::npos; }
#else
const char kPathSeparator = '/';
bool isAbsoluteName(const std::string& name) { return !name.empty() && name[0] == '/'; }
#endif

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Splits "key=value key2="quoted value"" into pairs.
std::map<std::string, std::string> cLogger::configurationPairs(const std::string& text) {
    std::map<std::string, std::string> pairs;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        const size_t eq = text.find('=', pos);
        if (eq == std::string::npos) break;
        const std::string key = lower(text.substr(pos, eq - pos));
        size_t valueStart = eq + 1, valueEnd;
        if (valueStart < text.size() && text[valueStart] == '"') {
            ++valueStart;
            valueEnd = text.find('"', valueStart);
        } else {
            valueEnd = text.find(' ', valueStart);
        }
        if (valueEnd == std::string::npos) valueEnd = text.size();
        pairs[key] = text.substr(valueStart, valueEnd - valueStart);
        if (valueEnd >= text.size()) break;
        pos = valueEnd + 1;
    }
    return pairs;
}

cLogger& theLogger() {
    // Never destroyed: the module's teardown writes the streams' last entries
    // through it and then closes it, whichever order static objects go in.
    static cLogger* const logger = new cLogger;
    return *logger;
}

std::string cLogger::startupConfiguration() {
    bool found = false;
    const char* commandLine = GetCommandLineA();
    char environment[255];
    const DWORD n = GetEnvironmentVariableA("DEBUGLOG", environment, sizeof environment);
    const bool haveEnvironment = n > 0 && n < sizeof environment;
    const std::string text = configurationText(commandLine, haveEnvironment ? environment : nullptr, found);
    return found ? text : std::string();
}

cLogger::cLogger() {
    m_target.store(stdout, std::memory_order_relaxed);
    const std::string text = startupConfiguration();
    if (!text.empty()) applyConfiguration(text);
}

cLogger::~cLogger() { shutdown(); }

void cLogger::shutdown() {
    flushUnfinished();
    setOutput(Off, nullptr);
}

std::string cLogger::configurationText(const char* commandLine, const char* environment, bool& found) {
    found = false;
    const char* switchAt = commandLine != nullptr ? std::strstr(commandLine, " -DEBUGLOG") : nullptr;
    if (switchAt != nullptr) {
        found = true;
        const char* open = std::strchr(switchAt, '\'');
        const char* close = open != nullptr ? std::strchr(open + 1, '\'') : nullptr;
        if (close != nullptr && close > open + 1) {
            std::string text(open + 1, close);
            if (text.size() > 255) text.resize(255);
            return text;
        }
        return "T=view L=0";
    }
    if (environment == nullptr) return std::string();
    const size_t length = std::strlen(environment);
    if (length == 0 || length > 254) return std::string();
    found = true;
    return std::string(environment, length);
}

void cLogger::applyConfiguration(const std::string& text) {
    const std::map<std::string, std::string> pairs = configurationPairs(text);
    if (pairs.empty()) return;
    auto value = [&](const char* key, std::string& out) {
        auto it = pairs.find(key);
        if (it == pairs.end()) return false;
        out = it->second;
        return true;
    };
    std::string v;
    if (value("m", v) && !v.empty() && lower(v) != kModuleName) return;
    int32_t mode = m_mode.load(std::memory_order_relaxed);
    if (value("l", v)) {
        mode = Debugger;
        const int level = std::atoi(v.c_str());
        if (level >= 0 && level <= 4) setThreshold(level);
    }
    if (value("t", v)) {
        const std::string t = lower(v);
        if (t == "view") mode = Debugger;
        if (t == "file") mode = File;
    }
    std::string path;
    if (value("path", path) && !path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
    std::string file;
    const bool haveFile = value("file", file);
    if (mode != File && !haveFile) {
        if (mode == Debugger) {
            m_mode.store(Debugger, std::memory_order_relaxed);
            m_target.store(reinterpret_cast<void*>(1), std::memory_order_relaxed);
        }
        return;
    }
    std::string name;
    if (!haveFile) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "DLog_%04d%02d%02d%02d%02d%02d_%s.txt", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond, kModuleName);
        name = path + stamp;
    } else {
        name = isAbsoluteName(file) ? file : path + file;
    }
    m_mode.store(File, std::memory_order_relaxed);
    m_target.store(std::fopen(name.c_str(), m_openMode), std::memory_order_relaxed);
}

int32_t cLogger::setOutput(int32_t mode, void* target) {
    cMutexHold hold(m_lock);
    if (this->mode() == File) {
        if (FILE* f = static_cast<FILE*>(m_target.load(std::memory_order_relaxed))) std::fclose(f);
    }
    m_mode.store(Off, std::memory_order_relaxed);
    m_target.store(nullptr, std::memory_order_relaxed);
    switch (mode) {
    case StdOut:
        m_target.store(stdout, std::memory_order_relaxed);
        m_mode.store(StdOut, std::memory_order_relaxed);
        break;
    case File:
        if (FILE* f = target != nullptr ? std::fopen(static_cast<const char*>(target), m_openMode) : nullptr) {
            m_target.store(f, std::memory_order_relaxed);
            m_mode.store(File, std::memory_order_relaxed);
        }
        break;
    case Window:
        m_target.store(target, std::memory_order_relaxed);
        m_mode.store(Window, std::memory_order_relaxed);
        break;
    case Debugger:
        m_target.store(reinterpret_cast<void*>(1), std::memory_order_relaxed);
        m_mode.store(Debugger, std::memory_order_relaxed);
        break;
    default:
        break;
    }
    return this->mode();
}

void cLogger::output(const char* text, size_t length, bool terminated) {
    HWND window = nullptr;
    {
        cMutexHold hold(m_lock);
        void* target = m_target.load(std::memory_order_relaxed);
        const int32_t mode = this->mode();
        if (target == nullptr) return;
        if (mode == StdOut || mode == File) {
            std::fwrite(text, 1, length, static_cast<FILE*>(target));
            return;
        }
        if (mode == Window) {
            window = static_cast<HWND>(target);
            // One thread appends at a time, so that the three calls of an
            // append never interleave; the others leave their text to it and
            // go on.
            if (m_sending) {
                m_waiting.push_back(Waiting{window, std::string(text, length)});
                return;
            }
            m_sending = true;
        } else if (mode != Debugger) {
            return;
        }
    }
    // Both take NUL-terminated texts.
    std::string copy;
    if (!terminated) {
        copy.assign(text, length);
        text = copy.c_str();
    }
    if (window == nullptr) {
        OutputDebugStringA(text);
        return;
    }
    appendToWindow(window, text);
    std::vector<Waiting> batch;
    for (;;) {
        {
            cMutexHold hold(m_lock);
            if (m_waiting.empty()) {
                m_sending = false;
                return;
            }
            batch.swap(m_waiting);
        }
        for (const Waiting& w : batch) appendToWindow(w.window, w.text.c_str());
        batch.clear();
    }
}

// The window may belong to another thread, which then runs these: no lock is
// held here.
void cLogger::appendToWindow(HWND window, const char* text) {
    const int end = GetWindowTextLengthA(window);
    SendMessageA(window, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageA(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void cLogger::write(int32_t level, int32_t length, const char* text) {
    if (level < threshold() || text == nullptr) return;
    Workspace* w = t_workspace;
    const bool silent = mode() == Off || m_target.load(std::memory_order_relaxed) == nullptr;
    // An entry goes out whole or not at all, whatever the output does meanwhile.
    if ((w != nullptr && w->textOpen) ? w->textDropped : silent) return;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (n == 0) return;
    if (w != nullptr) {
        w->text.append(text, n);
        return;
    }
    output(text, n, false);
}

namespace {

// An entry ends in an empty line. (The shortened C-STORE record is one entry
// whose command ends a line, not the entry; its data set's message ends it.)
bool endsWholeEntry(const std::string& text) {
    return text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
}

}  // namespace

void cLogger::beginEntry() {
    Workspace* w = t_workspace;
    if (w == nullptr || w->textOpen) return;
    w->textOpen = true;
    w->textDropped = mode() == Off || m_target.load(std::memory_order_relaxed) == nullptr;
}

void cLogger::endEntry() {
    Workspace* w = t_workspace;
    if (w == nullptr || !w->textOpen || (!endsWholeEntry(w->text) && !w->textDropped)) return;
    if (!w->text.empty()) output(w->text.c_str(), w->text.size(), true);
    w->text.clear();
    w->textOpen = false;
    w->textDropped = false;
}

void cLogger::resumeCall(Workspace& w) {
    cMutexHold hold(m_lock);
    auto it = m_unfinished.find(Subject{w.subject[0], w.subject[1]});
    if (it == m_unfinished.end()) return;
    w.text.swap(it->second);
    w.textOpen = true;
    w.textDropped = false;
    m_unfinished.erase(it);
    m_unfinishedCount.store(m_unfinished.size(), std::memory_order_release);
}

// Runs at the end of a call, also while an exception leaves it: nothing may
// escape. Text that cannot be kept or output for want of memory is dropped.
void cLogger::endCall(Workspace& w, bool subjectEnds) noexcept {
    try {
        if (!subjectEnds && w.textOpen && !w.textDropped) {
            cMutexHold hold(m_lock);
            m_unfinished[Subject{w.subject[0], w.subject[1]}].swap(w.text);
            m_unfinishedCount.store(m_unfinished.size(), std::memory_order_release);
        } else {
            output(w.text.c_str(), w.text.size(), true);
        }
    } catch (...) {
    }
    w.text.clear();
    w.textOpen = false;
}

void cLogger::flushUnfinished() {
    if (m_unfinishedCount.load(std::memory_order_acquire) == 0) return;
    std::map<Subject, std::string> unfinished;
    {
        cMutexHold hold(m_lock);
        unfinished.swap(m_unfinished);
        m_unfinishedCount.store(0, std::memory_order_release);
    }
    for (const auto& entry : unfinished) output(entry.second.c_str(), entry.second.size(), true);
}

void cLogger::print(int32_t level, const char* format, ...) {
    if (mode() == Off || level < threshold() || m_target.load(std::memory_order_relaxed) == nullptr ||
        format == nullptr)
        return;
    char area[1025];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(area, sizeof area, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n);
    if (length >= 1024) {
        length = 1024;
        std::memcpy(area + 1024 - 6, "....\r\n", 6);
    }
    if (length == 0) return;
    write(level, static_cast<int32_t>(length), area);
}

void cLogger::hexDump(const void* data, int32_t length) {
    if (mode() == Off || threshold() > 0 || data == nullptr || length < 1) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const int32_t lines = (length + 15) / 16;
    std::printf("Output Binary data,size=%d, lines=%d\r\n", length, lines);
    for (int32_t line = 0; line < lines; ++line) {
        const int32_t first = line * 16;
        const int32_t count = length - first < 16 ? length - first : 16;
        for (int32_t col = 0; col < 16; ++col) {
            if (col < count) std::printf("%02X ", bytes[first + col]);
            else std::fputs("   ", stdout);
        }
        std::fputs("; ", stdout);
        for (int32_t col = 0; col < count; ++col) {
            const uint8_t c = bytes[first + col];
            std::putchar(c >= 0x20 && c <= 0x7E ? c : '.');
        }
        std::fputs("\r\n", stdout);
    }
}
