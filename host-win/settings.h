// The settings dialog driven through the Windows dialog manager.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

typedef void(WINAPI* SettingFn)();

// The recording options as the user ticks them in the dialog.
struct RecordingChoice {
    bool saveImages = false;
    bool autoLog = false;
    bool simple = false;
    std::vector<int> recordBoxes;  // check box IDs; empty: record everything
};

// "all" or a comma-separated list of storage, worklist, print, qr, other.
bool parseRecordList(const std::string& list, RecordingChoice& choice);

// Opens the dialog, sets its boxes to the choice and presses OK; 0 on success.
int applyRecordingOptions(SettingFn setting, const RecordingChoice& choice, FILE* report);

// Plays a script against the dialog (commands in settings.cpp); the number of failures.
int runSettingsScript(SettingFn setting, const char* path, FILE* report);
