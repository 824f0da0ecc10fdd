// Drives the plug-in's settings dialog through the real dialog manager, from a
// small script, one command per line (# starts a comment):
//   open                 call Trawlex_PlugIn_setting and run the message loop
//   dialogs N            exactly N settings dialogs of this thread are open
//   caption TEXT         the dialog's caption is TEXT: bytes in the ANSI code page,
//                        \xHH for a byte given in hex
//   visible              the dialog is shown and is a topmost window
//   expect ID 0|1        check box ID is unticked / ticked
//   set ID 0|1           untick / tick check box ID (CheckDlgButton)
//   click ID             press control ID (BM_CLICK): toggles a check box;
//                        1 is OK and 2 is Cancel
//   close                press the close button of the caption (SC_CLOSE)
//   wait MS              run the message loop for MS milliseconds
// Each failed expectation is reported; the result is the number of failures.
#include "host-win/settings.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void pump(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (milliseconds > 0) Sleep(10);
    } while (GetTickCount() - start < milliseconds);
}

BOOL CALLBACK collectDialog(HWND window, LPARAM context) {
    char name[16];
    if (GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, "#32770") == 0)
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

std::vector<HWND> openDialogs() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), collectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Turns \xHH escapes into their bytes.
std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned byte = 0;
        if (p[0] == '\\' && p[1] == 'x' && std::sscanf(p + 2, "%2x", &byte) == 1 && p[2] != '\0' && p[3] != '\0') {
            out += static_cast<char>(byte);
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

int runSettingsScript(SettingFn setting, const char* path, FILE* report) {
    FILE* script = std::fopen(path, "rb");
    if (script == nullptr) {
        std::fprintf(report, "settings: cannot read %s\n", path);
        return 1;
    }
    int failures = 0;
    int lineNumber = 0;
    char line[512];
    auto failed = [&](const char* what, const char* text) {
        std::fprintf(report, "settings: line %d: %s: %s\n", lineNumber, what, text);
        ++failures;
    };
    while (std::fgets(line, sizeof line, script) != nullptr) {
        ++lineNumber;
        line[std::strcspn(line, "\r\n")] = '\0';
        char command[32] = "";
        int consumed = 0;
        if (std::sscanf(line, " %31s %n", command, &consumed) < 1 || command[0] == '#') continue;
        const char* rest = line + consumed;
        const std::vector<HWND> dialogs = openDialogs();
        const HWND dialog = dialogs.empty() ? nullptr : dialogs.front();
        int id = 0, value = 0;
        const bool twoNumbers = std::sscanf(rest, "%d %d", &id, &value) == 2;
        const bool oneNumber = std::sscanf(rest, "%d", &id) == 1;
        if (std::strcmp(command, "open") == 0) {
            setting();
            pump(0);
        } else if (std::strcmp(command, "dialogs") == 0 && oneNumber) {
            if (static_cast<int>(dialogs.size()) != id) failed("wrong number of dialogs open", line);
        } else if (std::strcmp(command, "wait") == 0 && oneNumber) {
            pump(static_cast<DWORD>(id));
        } else if (dialog == nullptr) {
            failed("no dialog open", line);
        } else if (std::strcmp(command, "caption") == 0) {
            char caption[256] = "";
            GetWindowTextA(dialog, caption, sizeof caption);
            if (unescape(rest) != caption) failed("caption differs", caption);
        } else if (std::strcmp(command, "visible") == 0) {
            if (!IsWindowVisible(dialog)) failed("the dialog is hidden", line);
            if ((GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0) failed("the dialog is not topmost", line);
        } else if (std::strcmp(command, "expect") == 0 && twoNumbers) {
            if ((IsDlgButtonChecked(dialog, id) == BST_CHECKED) != (value != 0)) failed("check box differs", line);
        } else if (std::strcmp(command, "set") == 0 && twoNumbers) {
            CheckDlgButton(dialog, id, value != 0 ? BST_CHECKED : BST_UNCHECKED);
        } else if (std::strcmp(command, "click") == 0 && oneNumber) {
            const HWND control = GetDlgItem(dialog, id);
            if (control == nullptr) failed("no such control", line);
            else SendMessageA(control, BM_CLICK, 0, 0);
            pump(0);
        } else if (std::strcmp(command, "close") == 0) {
            SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            pump(0);
        } else {
            failed("unknown command", line);
        }
    }
    std::fclose(script);
    return failures;
}

int applyRecordingOptions(SettingFn setting, const trawlex_replay::RecordingChoice& choice, FILE* report) {
    setting();
    pump(0);
    const std::vector<HWND> dialogs = openDialogs();
    if (dialogs.size() != 1) {
        std::fprintf(report, "settings: %u dialogs open instead of one\n", static_cast<unsigned>(dialogs.size()));
        return 1;
    }
    const HWND dialog = dialogs.front();
    const trawlex_replay::RecordingChoice wanted = trawlex_replay::boxes_to_tick(choice);
    for (const trawlex_replay::ChoiceBox& box : trawlex_replay::kChoiceBoxes)
        CheckDlgButton(dialog, box.id, wanted.*box.flag ? BST_CHECKED : BST_UNCHECKED);
    SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    pump(0);
    if (!openDialogs().empty()) {
        std::fprintf(report, "settings: the dialog stayed open after OK\n");
        return 1;
    }
    return 0;
}
