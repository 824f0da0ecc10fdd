// Shared pieces of the fuzz targets: a scratch directory for the files the
// plug-in writes, a fixed clock and the host's window.
// Linux tooling, like the replay host.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Once per process: moves into a fresh temporary directory, fixes the local
// clock, and makes a non-retaining edit control the logger's target through
// the plug-in's setHwnd export (so every text is formatted and appended).
void startOnce();
// Every `every` calls, removes what the plug-in wrote into the scratch
// directory so that a long run does not fill the disk.
void tidyScratch(unsigned every = 256);

}  // namespace fuzz
