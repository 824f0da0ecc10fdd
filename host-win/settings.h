// The settings dialog driven through the Windows dialog manager.
#pragma once

#include "host/plugin_abi.h"
#include "host/recording_choice.h"

#include <windows.h>

#include <cstdio>

typedef replay::SettingFn SettingFn;

// Opens the dialog, sets its boxes to the choice and presses OK; 0 on success.
int applyRecordingOptions(SettingFn setting, const trawlex_replay::RecordingChoice& choice, FILE* report);

// Plays a script against the dialog (commands in settings.cpp); the number of failures.
int runSettingsScript(SettingFn setting, const char* path, FILE* report);
