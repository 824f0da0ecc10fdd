// trawlex-replay.exe: plays the capture program for Trawlex_dicom.dll on
// Windows. It loads the DLL, finds its exports by ordinal (and checks the
// names give the same functions), hands it a real multi-line edit control,
// feeds it the packets of a packet file exactly as the Linux host did, and
// writes the control's text to a file once the DLL is unloaded. With
// --settings it drives the settings dialog through the dialog manager.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "host-win/settings.h"
#include "host-win/threaded.h"
#include "capture/packet_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kProgram[] = "trawlex-replay";

struct Plugin : replay::PluginFunctions {
    HMODULE module = nullptr;
};

struct Options {
    std::string packets;
    std::string plugin;
    std::string directory;
    std::string windowFile;
    std::string settingsScript;
    std::string checkWindow;
    bool followSeconds = false;
    bool bufferWindow = false;
    bool keepDebugLog = false;
    bool verbose = false;
    unsigned threads = 0;  // the threaded replay with this many workers
    trawlex_replay::RecordingChoice recording;
    bool recordingGiven = false;  // any recording option: the dialog is driven
};

void fail(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kProgram);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: %s [options] PACKETS\n"
                 "options:\n"
                 "  --plugin PATH      the DLL to load (default: Trawlex_dicom.dll beside this program)\n"
                 "  -C DIR             run the plug-in in DIR (logs and saved files land there)\n"
                 "  --window FILE      write the edit control's text to FILE (default: standard output)\n"
                 "  --buffer-window    hand the plug-in a window whose text is a plain buffer instead of an edit\n"
                 "                     control (Wine's control lays out its whole text again at every append)\n"
                 "  --follow-seconds   let the local clock pass a second wherever the capture's clock does,\n"
                 "                     so entries and files share a second exactly when they did in the capture\n"
                 "  --keep-debug-log   never hand over the edit control, so the DEBUGLOG configuration stays in force\n"
                 "  --save-images      save C-STORE data sets as .dcm and film-print images as print_NN.jpg\n"
                 "  --auto-log         write one log file per association\n"
                 "  --simple           the shortened account\n"
                 "  --record LIST      record all (default) or any of storage,worklist,print,qr,other\n"
                 "                     (these four are set in the plug-in's settings dialog)\n"
                 "  --settings SCRIPT  open the settings dialog and play SCRIPT against it (commands in settings.cpp)\n"
                 "  --check-window FILE  append FILE's lines to an edit control as the plug-in does and check\n"
                 "                     that the control gives back the same bytes (no plug-in is loaded)\n"
                 "  --threads N        the threaded replay (see threaded.h) on N worker threads and this one, in\n"
                 "                     -C DIR; --settings SCRIPT is then played against the dialog after the reload\n"
                 "  --verbose          show the plug-in's description and exports\n",
                 kProgram);
}

bool parseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                fail("%s needs a value", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "-C") {
            if (!value(o.directory)) return false;
        } else if (a == "--window") {
            if (!value(o.windowFile)) return false;
        } else if (a == "--settings") {
            if (!value(o.settingsScript)) return false;
        } else if (a == "--check-window") {
            if (!value(o.checkWindow)) return false;
        } else if (a == "--follow-seconds") {
            o.followSeconds = true;
        } else if (a == "--buffer-window") {
            o.bufferWindow = true;
        } else if (a == "--save-images" || a == "--auto-log" || a == "--simple") {
            bool& flag = a == "--save-images" ? o.recording.save_images
                         : a == "--auto-log"  ? o.recording.auto_log
                                              : o.recording.simple;
            flag = true;
            o.recordingGiven = true;
        } else if (a == "--record") {
            std::string list, error;
            if (!value(list)) return false;
            if (!trawlex_replay::parse_record_list(list, o.recording, error)) {
                fail("--record: %s", error.c_str());
                return false;
            }
            o.recordingGiven = true;
        } else if (a == "--threads") {
            std::string n;
            if (!value(n)) return false;
            o.threads = static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 10));
            if (o.threads == 0 || o.threads > 64) {
                fail("--threads takes 1 to 64, not '%s'", n.c_str());
                return false;
            }
        } else if (a == "--keep-debug-log") {
            o.keepDebugLog = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option %s (see --help)", a.c_str());
            return false;
        } else if (o.packets.empty()) {
            o.packets = a;
        } else {
            fail("one packet file only");
            return false;
        }
    }
    if (o.packets.empty() && o.settingsScript.empty() && o.checkWindow.empty()) {
        fail("no packet file given (see --help)");
        return false;
    }
    return true;
}

std::string fullPath(const std::string& path) {
    char buffer[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : path;
}

std::string besideExecutable(const char* name) {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return name;
    std::string dir(exe, n);
    const size_t slash = dir.find_last_of("\\/");
    dir.erase(slash == std::string::npos ? 0 : slash + 1);
    return dir + name;
}

// Every export is found by its ordinal; the name must lead to the same code.
bool loadPlugin(const std::string& path, Plugin& p, bool verbose) {
    p.module = LoadLibraryA(path.c_str());
    if (p.module == nullptr) {
        fail("%s: cannot load the plug-in (error %lu)", path.c_str(), GetLastError());
        return false;
    }
    for (const replay::PluginExport& e : replay::kPluginExports) {
        const FARPROC byOrdinal = GetProcAddress(p.module, MAKEINTRESOURCEA(e.ordinal));
        const FARPROC byName = GetProcAddress(p.module, e.name);
        if (byOrdinal != byName) {
            fail("%s: ordinal %u and the name %s lead to different functions", path.c_str(), e.ordinal, e.name);
            return false;
        }
        if (byOrdinal == nullptr) {
            fail("%s: the plug-in lacks the export %s (ordinal %u)", path.c_str(), e.name, e.ordinal);
            return false;
        }
        if (verbose) std::fprintf(stderr, "export %u %s\n", e.ordinal, e.name);
        e.assign(p, reinterpret_cast<void*>(byOrdinal));
    }
    return true;
}

// Runs what is waiting in this thread's message queue.
void pumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int64_t currentSecond() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000u);
}

// Waits until the local clock enters a new second.
void waitForNextSecond() {
    const int64_t start = currentSecond();
    while (currentSecond() == start) Sleep(5);
}

HWND createEditControl() {
    const HWND edit = CreateWindowExA(0, "EDIT", "",
                                      WS_OVERLAPPEDWINDOW | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
    // The control must never fill up: what it holds is the account compared.
    if (edit != nullptr) SendMessageA(edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    return edit;
}

// The text of a buffer window (--buffer-window), kept as the plug-in writes
// it: the messages an edit control takes for its text, without its layout.
struct BufferText {
    std::string text;
    size_t selStart = 0, selEnd = 0;
};

LRESULT CALLBACK bufferWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    BufferText* b = reinterpret_cast<BufferText*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        return TRUE;
    case WM_GETTEXTLENGTH:
        return b != nullptr ? static_cast<LRESULT>(b->text.size()) : 0;
    case WM_GETTEXT: {
        if (b == nullptr || wParam == 0) return 0;
        const size_t n = std::min(b->text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), b->text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_SETTEXT:
        if (b != nullptr) b->text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
        if (b != nullptr) b->selStart = b->selEnd = b->text.size();
        return TRUE;
    case EM_SETSEL: {
        if (b == nullptr) return 0;
        // As the edit control: -1 as the start removes the selection, -1 as
        // the end (or past the text) stands for the text's end.
        const size_t size = b->text.size();
        const int start = static_cast<int>(wParam), end = static_cast<int>(lParam);
        size_t from = start < 0 ? size : std::min(size, static_cast<size_t>(start));
        size_t to = end < 0 ? size : std::min(size, static_cast<size_t>(end));
        if (start == -1) to = from = b->selEnd;
        b->selStart = std::min(from, to);
        b->selEnd = std::max(from, to);
        return 0;
    }
    case EM_REPLACESEL: {
        if (b == nullptr) return 0;
        const char* with = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
        const size_t n = std::strlen(with);
        b->text.replace(b->selStart, b->selEnd - b->selStart, with, n);
        b->selStart = b->selEnd = b->selStart + n;
        return 0;
    }
    case EM_SETLIMITTEXT:
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND createBufferWindow(BufferText& text) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = bufferWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TrawlexBufferWindow";
    if (RegisterClassA(&windowClass) == 0) return nullptr;
    return CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                           480, nullptr, nullptr, windowClass.hInstance, &text);
}

bool writeWindowText(HWND edit, FILE* out) {
    const int length = GetWindowTextLengthA(edit);
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const int got = GetWindowTextA(edit, text.data(), length + 1);
    return got >= 0 && std::fwrite(text.data(), 1, static_cast<size_t>(got), out) == static_cast<size_t>(got);
}

int replayPackets(const std::string& path, const Plugin& plugin, bool followSeconds) {
    capture::PacketReader reader;
    if (!reader.open(path.c_str())) {
        fail("%s: not a readable packet file", path.c_str());
        return 1;
    }
    capture::PacketEntry entry;
    bool first = true;
    int64_t lastSecond = 0;
    unsigned count = 0;
    for (;;) {
        const capture::PacketReader::Result r = reader.next(entry);
        if (r == capture::PacketReader::End) break;
        if (r == capture::PacketReader::Damaged) {
            fail("%s: damaged after %u packets", path.c_str(), count);
            return 1;
        }
        // Each second of the capture starts at a fresh second of the clock.
        if (followSeconds && (first || entry.seconds != lastSecond)) waitForNextSecond();
        first = false;
        lastSecond = entry.seconds;
        plugin.onDataEx(entry.record, entry.payload, entry.payloadLength, entry.index);
        if ((++count & 0xFF) == 0) pumpMessages();
    }
    return 0;
}

}  // namespace

// Appends the file's text line by line (each piece ending in its CR LF) at the
// end of a fresh control, and compares the control's text with the file.
int checkWindow(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        fail("%s: cannot read", path.c_str());
        return 1;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    std::fclose(in);
    const HWND edit = createEditControl();
    if (edit == nullptr) return 1;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        const int length = GetWindowTextLengthA(edit);
        SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
        SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece.c_str()));
        start += piece.size();
    }
    const int length = GetWindowTextLengthA(edit);
    std::string back(static_cast<size_t>(length) + 1, '\0');
    back.resize(static_cast<size_t>(GetWindowTextA(edit, &back[0], length + 1)));
    // The control must hold the characters the GBK bytes stand for, not
    // whatever another ANSI code page would make of them.
    const int wideLength = GetWindowTextLengthW(edit);
    std::wstring wide(static_cast<size_t>(wideLength) + 1, L'\0');
    wide.resize(static_cast<size_t>(GetWindowTextW(edit, &wide[0], wideLength + 1)));
    DestroyWindow(edit);
    const int expectedLength = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, text.data(),
                                                   static_cast<int>(text.size()), nullptr, 0);
    std::wstring expected(static_cast<size_t>(expectedLength), L'\0');
    MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &expected[0],
                        expectedLength);
    int status = 0;
    if (GetACP() != 936) {
        fail("the ANSI code page is %u, not 936 (GBK)", GetACP());
        status = 1;
    }
    if (back != text) {
        fail("%s: the control gives back %u bytes that differ from the %u put in", path.c_str(),
             static_cast<unsigned>(back.size()), static_cast<unsigned>(text.size()));
        status = 1;
    }
    if (expectedLength == 0 || wide != expected) {
        fail("%s: the control does not hold the GBK text's characters", path.c_str());
        status = 1;
    }
    return status;
}

int main(int argc, char** argv) {
    Options o;
    if (!parseArguments(argc, argv, o)) return 2;
    // The plug-in's CR LF texts (and its hex dumps on standard output) go out unchanged.
    _setmode(_fileno(stdout), _O_BINARY);

    o.plugin = fullPath(o.plugin.empty() ? besideExecutable("Trawlex_dicom.dll") : o.plugin);
    if (!o.packets.empty()) o.packets = fullPath(o.packets);
    if (!o.windowFile.empty()) o.windowFile = fullPath(o.windowFile);
    if (!o.settingsScript.empty()) o.settingsScript = fullPath(o.settingsScript);
    if (!o.checkWindow.empty()) o.checkWindow = fullPath(o.checkWindow);

    FILE* windowOut = stdout;
    if (!o.windowFile.empty()) {
        windowOut = std::fopen(o.windowFile.c_str(), "wb");
        if (windowOut == nullptr) {
            fail("%s: cannot write", o.windowFile.c_str());
            return 1;
        }
    }
    if (!o.directory.empty()) {
        CreateDirectoryA(o.directory.c_str(), nullptr);
        if (!SetCurrentDirectoryA(o.directory.c_str())) {
            fail("%s: cannot use as the working directory", o.directory.c_str());
            return 1;
        }
    }

    if (!o.checkWindow.empty()) return checkWindow(o.checkWindow);
    if (o.threads > 0) {
        ThreadedRun run;
        run.plugin = o.plugin;
        run.packets = o.packets;
        run.directory = fullPath(".");  // -C DIR is the working directory by now
        run.defaultsScript = o.settingsScript;
        run.workers = o.threads;
        run.recording = o.recording;
        return runThreaded(run, stderr);
    }

    Plugin plugin;
    if (!loadPlugin(o.plugin, plugin, o.verbose)) return 1;
    if (o.verbose) std::fprintf(stderr, "plug-in: %s\n", plugin.getDesc());

    // The same order of calls as the Linux host: start, then the window.
    plugin.init(0);
    BufferText bufferText;
    const HWND edit = o.bufferWindow ? createBufferWindow(bufferText) : createEditControl();
    if (edit == nullptr) {
        fail("cannot create the %s (error %lu)", o.bufferWindow ? "buffer window" : "edit control", GetLastError());
        return 1;
    }
    if (!o.keepDebugLog) plugin.setHwnd(edit);

    int status = 0;
    // The options are set the way a user sets them: through the plug-in's dialog.
    if (o.recordingGiven && applyRecordingOptions(plugin.setting, o.recording, stderr) != 0) status = 1;
    if (status == 0 && !o.settingsScript.empty()) status = runSettingsScript(plugin.setting, o.settingsScript.c_str(), stderr) == 0 ? 0 : 1;
    if (status == 0 && !o.packets.empty()) status = replayPackets(o.packets, plugin, o.followSeconds);
    pumpMessages();

    // Unloading runs the DLL's destructors, which close its log files; what
    // they write still reaches the control, so its text is read afterwards.
    FreeLibrary(plugin.module);
    if (!writeWindowText(edit, windowOut)) status = 1;
    DestroyWindow(edit);
    if (windowOut != stdout) std::fclose(windowOut);
    return status;
}
