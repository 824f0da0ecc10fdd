#include "host/settings_driver.h"

#include "platform/host_api.h"
#include "face/settings_dialog_ids.h"

#include <iconv.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <vector>

namespace trawlex_replay {

namespace {

// The dialog's OK and Cancel buttons carry the system's IDOK and IDCANCEL.
constexpr int kOkButton = 1;
constexpr int kCancelButton = 2;

// The answer without surrounding blanks, in lower case.
std::string normalised(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(" \t\r");
    std::string word = s.substr(first, last - first + 1);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

bool anything_recorded(HWND__* dialog) {
    for (int id : kRecordBoxes) {
        trawlex_host::ControlInfo info;
        if (trawlex_host::control_info(trawlex_host::dialog_control(dialog, id), &info) && info.checked) return true;
    }
    return false;
}

// GBK to UTF-8; a byte that is not GBK shows as '?'.
std::string gbk_to_utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    std::string out;
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    char chunk[256];
    while (in_left > 0) {
        char* dst = chunk;
        size_t dst_left = sizeof chunk;
        const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

// Opens the dialog through the plug-in and finds it.
HWND__* open_dialog(SettingExport setting, std::string& error) {
    if (setting == nullptr) {
        error = "the plug-in has no settings export";
        return nullptr;
    }
    setting();
    trawlex_host::pump_messages();
    HWND__* dialog = trawlex_host::find_dialog(IDD_SETTINGS);
    if (dialog == nullptr || !trawlex_host::is_window_visible(dialog)) {
        error = "the plug-in did not show its settings dialog";
        return nullptr;
    }
    return dialog;
}

bool press(HWND__* dialog, int id, std::string& error) {
    HWND__* button = trawlex_host::dialog_control(dialog, id);
    if (button == nullptr || !trawlex_host::click(button)) {
        error = "the settings dialog has no button " + std::to_string(id) + " to press";
        return false;
    }
    trawlex_host::pump_messages();
    if (trawlex_host::find_dialog(IDD_SETTINGS) == dialog) {
        error = "the settings dialog stayed open after button " + std::to_string(id);
        return false;
    }
    return true;
}

bool set_box(HWND__* dialog, int id, bool ticked, std::string& error) {
    HWND__* box = trawlex_host::dialog_control(dialog, id);
    trawlex_host::ControlInfo info;
    if (box == nullptr || !trawlex_host::control_info(box, &info) || info.kind != trawlex_host::ControlKind::CheckBox) {
        error = "the settings dialog has no check box " + std::to_string(id);
        return false;
    }
    if (info.checked != ticked) {
        trawlex_host::click(box);
        trawlex_host::pump_messages();
    }
    if (!trawlex_host::control_info(box, &info) || info.checked != ticked) {
        error = "check box " + std::to_string(id) + " of the settings dialog does not toggle";
        return false;
    }
    return true;
}

bool inside(const trawlex_host::ControlInfo& inner, const trawlex_host::ControlInfo& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

void show_form(HWND__* dialog, const std::vector<HWND__*>& boxes, std::ostream& out) {
    out << "\n" << gbk_to_utf8(trawlex_host::window_text(dialog)) << "\n";
    std::vector<trawlex_host::ControlInfo> groups;
    for (HWND__* control : trawlex_host::dialog_controls(dialog)) {
        trawlex_host::ControlInfo info;
        if (trawlex_host::control_info(control, &info) && info.kind == trawlex_host::ControlKind::GroupBox)
            groups.push_back(info);
    }
    size_t number = 0;
    for (HWND__* control : trawlex_host::dialog_controls(dialog)) {
        trawlex_host::ControlInfo info;
        if (!trawlex_host::control_info(control, &info)) continue;
        const std::string text = gbk_to_utf8(trawlex_host::window_text(control));
        // Boxes inside a group box are indented under its title.
        std::string indent = "  ";
        for (const trawlex_host::ControlInfo& g : groups)
            if (info.kind != trawlex_host::ControlKind::GroupBox && inside(info, g)) indent += "    ";
        switch (info.kind) {
        case trawlex_host::ControlKind::CheckBox:
            while (number < boxes.size() && boxes[number] != control) ++number;
            out << indent << (number + 1 < 10 ? " " : "") << number + 1 << ". [" << (info.checked ? 'x' : ' ')
                << "] " << text << "\n";
            break;
        case trawlex_host::ControlKind::GroupBox: out << indent << text << ":\n"; break;
        case trawlex_host::ControlKind::Static: out << indent << "      " << text << "\n"; break;
        default: break;
        }
    }
    const std::string ok = gbk_to_utf8(trawlex_host::window_text(trawlex_host::dialog_control(dialog, kOkButton)));
    const std::string cancel =
        gbk_to_utf8(trawlex_host::window_text(trawlex_host::dialog_control(dialog, kCancelButton)));
    if (!anything_recorded(dialog)) out << "Warning: no record box is ticked: nothing will be recorded.\n";
    out << "Type a number to tick or untick a box, \"ok\" for [" << ok << "] or \"cancel\" for [" << cancel
        << "]: " << std::flush;
}

}  // namespace

bool apply_recording_options(const RecordingChoice& choice, SettingExport setting, std::string& error) {
    HWND__* dialog = open_dialog(setting, error);
    if (dialog == nullptr) return false;
    const RecordingChoice wanted = boxes_to_tick(choice);
    for (const ChoiceBox& b : kChoiceBoxes) {
        if (!set_box(dialog, b.id, wanted.*b.flag, error)) {
            std::string ignored;  // the first failure is the one to report
            press(dialog, kCancelButton, ignored);
            return false;
        }
    }
    return press(dialog, kOkButton, error);
}

FormResult run_settings_form(SettingExport setting, std::istream& in, std::ostream& out, std::string& error) {
    HWND__* dialog = open_dialog(setting, error);
    if (dialog == nullptr) return FormResult::Failed;
    std::vector<HWND__*> boxes;
    for (HWND__* control : trawlex_host::dialog_controls(dialog)) {
        trawlex_host::ControlInfo info;
        if (trawlex_host::control_info(control, &info) && info.kind == trawlex_host::ControlKind::CheckBox)
            boxes.push_back(control);
    }
    for (;;) {
        if (trawlex_host::find_dialog(IDD_SETTINGS) != dialog) {
            error = "the settings dialog closed by itself";
            return FormResult::Failed;
        }
        show_form(dialog, boxes, out);
        std::string line;
        if (!std::getline(in, line)) {
            out << "\n";
            return press(dialog, kCancelButton, error) ? FormResult::Cancelled : FormResult::Failed;
        }
        const std::string answer = normalised(line);
        if (answer == "ok" || answer == "o") {
            return press(dialog, kOkButton, error) ? FormResult::Applied : FormResult::Failed;
        }
        if (answer == "cancel" || answer == "c") {
            return press(dialog, kCancelButton, error) ? FormResult::Cancelled : FormResult::Failed;
        }
        size_t number = 0;
        if (!answer.empty() && answer.size() < 4 && answer.find_first_not_of("0123456789") == std::string::npos) {
            for (char digit : answer) number = number * 10 + static_cast<size_t>(digit - '0');
        }
        if (number >= 1 && number <= boxes.size()) {
            trawlex_host::click(boxes[number - 1]);
            trawlex_host::pump_messages();
        } else {
            out << "No box " << answer << ".\n";
        }
    }
}

FormResult run_settings_form(SettingExport setting, std::string& error) {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return run_settings_form(setting, std::cin, std::cout, error);
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("--settings asks on a terminal, and there is none (/dev/tty: ") + std::strerror(errno) +
                "); set the options with --record, --save-images, --auto-log and --simple instead";
        return FormResult::Failed;
    }
    const int writeFd = dup(fd);
    if (writeFd < 0) {
        error = std::string("/dev/tty: ") + std::strerror(errno);
        close(fd);
        return FormResult::Failed;
    }
    __gnu_cxx::stdio_filebuf<char> inBuffer(fd, std::ios::in), outBuffer(writeFd, std::ios::out);
    std::istream in(&inBuffer);
    std::ostream out(&outBuffer);
    return run_settings_form(setting, in, out, error);
}

}  // namespace trawlex_replay
