// No exception leaves an export: the host is not C++ and cannot take one.
// An export's body runs inside guardExport; anything it throws ends the call
// with one error line in the account, and the plug-in goes on with the next.
#pragma once

#include "account/logger.h"

#include <exception>

template <class Result, class Body>
Result guardExport(const char* name, Result onFailure, Body body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            theLogger().print(3, "[Error] %s: %s\r\n", name, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            theLogger().print(3, "[Error] %s: unknown exception\r\n", name);
        } catch (...) {
        }
    }
    return onFailure;
}

// Test seam: when set, the next packet's handling throws std::bad_alloc.
void throwOnNextPacket(bool fail);
