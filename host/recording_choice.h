// The recording options a user picks in the plug-in's settings dialog, and
// the dialog's box for each: one definition for both hosts. Portable.
#pragma once

#include "face/settings_dialog_ids.h"

#include <string>

namespace trawlex_replay {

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

struct ChoiceBox {
    int id;
    bool RecordingChoice::*flag;
};

// Every check box of the dialog and the choice that ticks it.
inline constexpr ChoiceBox kChoiceBoxes[] = {
    {IDC_SAVE_IMAGES, &RecordingChoice::save_images},
    {IDC_AUTO_SAVE_LOG, &RecordingChoice::auto_log},
    {IDC_SIMPLE_RECORD, &RecordingChoice::simple},
    {IDC_RECORD_ALL, &RecordingChoice::record_all},
    {IDC_RECORD_STORAGE, &RecordingChoice::storage},
    {IDC_RECORD_WORKLIST, &RecordingChoice::worklist},
    {IDC_RECORD_PRINT, &RecordingChoice::print},
    {IDC_RECORD_QR, &RecordingChoice::qr},
    {IDC_RECORD_OTHER, &RecordingChoice::other},
};

// The boxes of "what to record": record everything, then the categories.
inline constexpr int kRecordBoxes[] = {IDC_RECORD_ALL,   IDC_RECORD_STORAGE, IDC_RECORD_WORKLIST,
                                       IDC_RECORD_PRINT, IDC_RECORD_QR,      IDC_RECORD_OTHER};

// Reads a comma-separated list of "all", "storage", "worklist", "print", "qr"
// and "other" into the record part of choice. On a word it does not know,
// returns false with the word named in error and leaves choice unchanged.
bool parse_record_list(const std::string& text, RecordingChoice& choice, std::string& error);

// The boxes as they are to be ticked: with every conversation recorded the
// category boxes say nothing and stay clear.
RecordingChoice boxes_to_tick(const RecordingChoice& choice);

}  // namespace trawlex_replay
