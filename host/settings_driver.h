// Drives the plug-in's settings dialog the way a user would: opens it through
// the plug-in's own export, ticks and unticks its boxes with clicks and presses
// OK or Cancel, so that the plug-in's dialog procedure sets its options.
#pragma once

#include "host/recording_choice.h"

#include <iosfwd>
#include <string>

namespace trawlex_replay {

// The plug-in's Trawlex_PlugIn_setting, as resolved with dlsym.
typedef void (*SettingExport)();

// Opens the settings dialog, sets every box to the choice, presses OK and runs
// the messages that follow. False with a reason when the dialog does not open,
// lacks a box or does not close.
bool apply_recording_options(const RecordingChoice& choice, SettingExport setting, std::string& error);

enum class FormResult { Applied, Cancelled, Failed };

// The settings dialog as a form in the terminal: its caption, texts and boxes
// (texts converted from GBK to UTF-8), a box toggled by typing its number,
// "ok" to press OK and "cancel" (or end of input) to press Cancel, in any
// case. While no record box is ticked the form warns that nothing will be recorded.
FormResult run_settings_form(SettingExport setting, std::istream& in, std::ostream& out, std::string& error);
// The same on the terminal: standard input and output when both are one,
// else the controlling terminal (/dev/tty), so that the account can go to a
// file or a pipe meanwhile; Failed when there is no terminal to ask on.
FormResult run_settings_form(SettingExport setting, std::string& error);

}  // namespace trawlex_replay
