#include "host-win/threaded.h"

#include "host-win/settings.h"
#include "capture/packet_file.h"
#include "host/plugin_abi.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Exports {
    HMODULE module = nullptr;
    replay::PluginFunctions f;
};

struct Packet {
    uint32_t index;
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    bool nullPayload;
    int32_t payloadLength;
};

// One thread's share: whole connections, one after the other.
struct Share {
    const Exports* plugin = nullptr;
    std::vector<const Packet*> packets;
    size_t next = 0;
};

bool load(const std::string& path, Exports& e, FILE* report) {
    e.module = LoadLibraryA(path.c_str());
    if (e.module == nullptr) {
        std::fprintf(report, "%s: cannot load the plug-in (error %lu)\n", path.c_str(), GetLastError());
        return false;
    }
    for (const replay::PluginExport& x : replay::kPluginExports) {
        const FARPROC address = GetProcAddress(e.module, x.name);
        if (address == nullptr) {
            std::fprintf(report, "%s: the plug-in lacks the export %s\n", path.c_str(), x.name);
            return false;
        }
        x.assign(e.f, reinterpret_cast<void*>(address));
    }
    return true;
}

bool readPackets(const std::string& path, std::vector<Packet>& packets, FILE* report) {
    capture::PacketReader reader;
    if (!reader.open(path.c_str())) {
        std::fprintf(report, "%s: not a readable packet file\n", path.c_str());
        return false;
    }
    capture::PacketEntry e;
    for (;;) {
        const capture::PacketReader::Result r = reader.next(e);
        if (r == capture::PacketReader::End) return true;
        if (r == capture::PacketReader::Damaged) {
            std::fprintf(report, "%s: damaged after %u packets\n", path.c_str(), static_cast<unsigned>(packets.size()));
            return false;
        }
        Packet p;
        p.index = e.index;
        p.record.assign(e.record, e.record + e.recordLength);
        const size_t stored = e.payloadLength > 0 ? static_cast<size_t>(e.payloadLength) : 0;
        if (e.payload != nullptr) p.payload.assign(e.payload, e.payload + stored);
        p.nullPayload = e.payload == nullptr;
        p.payloadLength = e.payloadLength;
        packets.push_back(std::move(p));
    }
}

// The connection of a record (IPv4 addresses at 20 and 24, ports at 28 and
// 30), the same for both directions.
std::string connectionOf(const Packet& p) {
    if (p.record.size() < 32) return std::string();
    std::string a(reinterpret_cast<const char*>(&p.record[20]), 4), b(reinterpret_cast<const char*>(&p.record[24]), 4);
    a.append(reinterpret_cast<const char*>(&p.record[28]), 2);
    b.append(reinterpret_cast<const char*>(&p.record[30]), 2);
    return a < b ? a + b : b + a;
}

// Connections go to the shares in turn, in the order they first appear.
std::vector<Share> split(const std::vector<Packet>& packets, unsigned shares, const Exports& plugin) {
    std::map<std::string, std::vector<const Packet*>> byConnection;
    std::vector<std::string> order;
    for (const Packet& p : packets) {
        const std::string key = connectionOf(p);
        auto& list = byConnection[key];
        if (list.empty()) order.push_back(key);
        list.push_back(&p);
    }
    std::vector<Share> out(shares);
    for (size_t i = 0; i < order.size(); ++i) {
        Share& s = out[i % shares];
        const auto& list = byConnection[order[i]];
        s.packets.insert(s.packets.end(), list.begin(), list.end());
    }
    for (Share& s : out) s.plugin = &plugin;
    return out;
}

void deliver(Share& s) {
    const Packet& p = *s.packets[s.next++];
    s.plugin->f.onDataEx(p.record.data(), p.nullPayload ? nullptr : p.payload.data(), p.payloadLength, p.index);
}

DWORD WINAPI worker(LPVOID context) {
    Share& s = *static_cast<Share*>(context);
    while (s.next < s.packets.size()) deliver(s);
    return 0;
}

void pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

enum class Disturb { Dialog, DialogAndWindow };

// One round in directory dir; the workers' handles are waited for while this
// thread pumps, as the window's thread must.
int round(const Exports& plugin, const std::vector<Packet>& packets, unsigned workers, HWND edit,
          const trawlex_replay::RecordingChoice& choice, Disturb disturb, FILE* report) {
    std::vector<Share> shares = split(packets, workers + 1, plugin);
    std::vector<HANDLE> threads;
    for (unsigned i = 0; i < workers; ++i) {
        HANDLE t = CreateThread(nullptr, 0, worker, &shares[i], 0, nullptr);
        if (t == nullptr) {
            std::fprintf(report, "cannot start a worker thread (error %lu)\n", GetLastError());
            return 1;
        }
        threads.push_back(t);
    }
    int status = 0;
    Share& mine = shares[workers];
    unsigned count = 0;
    while (mine.next < mine.packets.size()) {
        deliver(mine);
        pump();
        if (++count % 16 != 0) continue;
        if (disturb == Disturb::DialogAndWindow) {
            plugin.f.setHwnd(nullptr);
            pump();
            plugin.f.setHwnd(edit);
        }
        if (applyRecordingOptions(plugin.f.setting, choice, report) != 0) status = 1;
    }
    std::vector<HANDLE> running = threads;
    const DWORD deadline = GetTickCount() + 60000;
    while (!running.empty()) {
        const DWORD r = MsgWaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, 1000,
                                                  QS_ALLINPUT);
        if (r < WAIT_OBJECT_0 + running.size()) running.erase(running.begin() + (r - WAIT_OBJECT_0));
        pump();
        if (static_cast<int32_t>(GetTickCount() - deadline) > 0) {
            std::fprintf(report, "the worker threads did not finish within 60 s\n");
            return 1;
        }
    }
    for (HANDLE t : threads) {
        DWORD code = 1;
        if (!GetExitCodeThread(t, &code) || code != 0) status = 1;
        CloseHandle(t);
    }
    pump();
    return status;
}

bool writeWindow(HWND edit, const std::string& path, FILE* report) {
    const int length = GetWindowTextLengthA(edit);
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const int got = GetWindowTextA(edit, text.data(), length + 1);
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool ok = out != nullptr && got >= 0 &&
                    std::fwrite(text.data(), 1, static_cast<size_t>(got), out) == static_cast<size_t>(got);
    if (out != nullptr && std::fclose(out) != 0) return false;
    if (!ok) std::fprintf(report, "%s: cannot write\n", path.c_str());
    SetWindowTextA(edit, "");
    return ok;
}

bool enter(const std::string& base, const char* name, FILE* report) {
    const std::string dir = base + "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    if (SetCurrentDirectoryA(dir.c_str())) return true;
    std::fprintf(report, "%s: cannot use as the working directory\n", dir.c_str());
    return false;
}

}  // namespace

int runThreaded(const ThreadedRun& run, FILE* report) {
    std::vector<Packet> packets;
    if (!readPackets(run.packets, packets, report)) return 1;
    const HWND edit = CreateWindowExA(0, "EDIT", "", WS_OVERLAPPEDWINDOW | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
    if (edit == nullptr) {
        std::fprintf(report, "cannot create the edit control (error %lu)\n", GetLastError());
        return 1;
    }
    SendMessageA(edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    const std::string base = run.directory;
    const std::string dllName = run.plugin.substr(run.plugin.find_last_of("\\/") + 1);

    int status = 0;
    Exports plugin;
    if (!load(run.plugin, plugin, report)) return 1;
    plugin.f.init(0);
    plugin.f.setHwnd(edit);
    if (applyRecordingOptions(plugin.f.setting, run.recording, report) != 0) status = 1;
    const struct {
        const char* name;
        Disturb disturb;
    } rounds[] = {{"round1", Disturb::Dialog}, {"round2", Disturb::DialogAndWindow}};
    for (const auto& r : rounds) {
        if (status != 0 || !enter(base, r.name, report)) return 1;
        status |= round(plugin, packets, run.workers, edit, run.recording, r.disturb, report);
        plugin.f.init(0);
        if (!writeWindow(edit, base + "\\" + r.name + ".window.txt", report)) status = 1;
    }

    // One FreeLibrary for the one LoadLibrary: the DLL must be gone, and come
    // back with its defaults.
    plugin.f.setHwnd(nullptr);
    FreeLibrary(plugin.module);
    if (GetModuleHandleA(dllName.c_str()) != nullptr) {
        std::fprintf(report, "%s is still loaded after FreeLibrary\n", dllName.c_str());
        status = 1;
    }
    if (!load(run.plugin, plugin, report)) return 1;
    plugin.f.init(0);
    plugin.f.setHwnd(edit);
    if (!run.defaultsScript.empty() && runSettingsScript(plugin.f.setting, run.defaultsScript.c_str(), report) != 0)
        status = 1;
    if (applyRecordingOptions(plugin.f.setting, run.recording, report) != 0) status = 1;
    if (status != 0 || !enter(base, "reload", report)) return 1;
    status |= round(plugin, packets, run.workers, edit, run.recording, Disturb::Dialog, report);
    FreeLibrary(plugin.module);
    if (!writeWindow(edit, base + "\\reload.window.txt", report)) status = 1;
    DestroyWindow(edit);
    return status;
}
