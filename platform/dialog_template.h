// A dialog resource as plain data. On Windows the resource compiler builds the
// dialog from the resource script; our layer builds it from these tables, which
// the module registers for its own handle. Portable: no system header.
#pragma once

#include <cstddef>
#include <cstdint>

// One control of a dialog resource, as a CONTROL statement of a resource script
// states it: class, text, ID, style (WS_CHILD and WS_VISIBLE implied), and its
// rectangle in dialog units.
struct DialogItemTemplate {
    const char* className;  // "Button" or "Static"
    const char* text;       // in the module's code page
    int32_t id;             // -1 for a control that has none
    uint32_t style;
    int16_t x, y, cx, cy;
};

struct DialogTemplate {
    uint32_t style;
    int16_t x, y, cx, cy;
    const char* caption;  // in the module's code page
    const char* fontFace;
    uint16_t fontPoints;
    const DialogItemTemplate* items;
    size_t itemCount;
};
