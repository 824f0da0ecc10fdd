// Drives the plug-in's settings dialog the way a user would: opens it through
// the plug-in's own export, ticks and unticks its boxes with clicks and presses
// OK or Cancel, so that the plug-in's dialog procedure sets its options.
#pragma once

#include <iosfwd>
#include <string>

namespace trawlex_replay {

// The plug-in's Trawlex_PlugIn_setting, as resolved with dlsym.
typedef void (*SettingExport)();

// What the user picks. Each category ticks its box; record_all ticks "record
// every DICOM conversation" and leaves the category boxes unticked.
struct RecordingChoice {
    bool save_images = false;
    bool auto_log = false;
    bool simple = false;
    bool record_all = true;
    bool storage = false;
    bool worklist = false;
    bool print = false;
    bool qr = false;
    bool other = false;
};

// Reads a comma-separated list of "all", "storage", "worklist", "print", "qr"
// and "other" into the record part of choice. On a word it does not know,
// returns false with the word named in error and leaves choice unchanged.
bool parse_record_list(const std::string& text, RecordingChoice& choice, std::string& error);

// Opens the settings dialog, sets every box to the choice, presses OK and runs
// the messages that follow. False with a reason when the dialog does not open,
// lacks a box or does not close.
bool apply_recording_options(const RecordingChoice& choice, SettingExport setting, std::string& error);

enum class FormResult { Applied, Cancelled, Failed };

// The settings dialog as a form in the terminal: its caption, texts and boxes
// (texts converted from GBK to UTF-8), a box toggled by typing its number,
// "ok" to press OK and "cancel" (or end of input) to press Cancel.
FormResult run_settings_form(SettingExport setting, std::istream& in, std::ostream& out, std::string& error);
// The same on standard input and output.
FormResult run_settings_form(SettingExport setting, std::string& error);

}  // namespace trawlex_replay
