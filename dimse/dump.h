// The message dump: one line per element, named from the dictionary, with
// sequences' items one "<" deeper.
#pragma once

#include "dicom/element.h"
#include "dicom/tag.h"

#include <cstdint>
#include <string>

// The format table of the dump.
struct DumpFormat {
    uint32_t textLimit;
    uint32_t byteLimit;
    uint32_t valueLimit;
    const char* ellipsis;
    const char* obFormat;
    const char* owFormat;
    const char* usFormat;
    const char* ulFormat;
    const char* ssFormat;
    const char* slFormat;
    const char* flFormat;
    const char* fdFormat;
    const char* tagFormat;
    const char* lengthFormat;
    const char* vrFormat;
    const char* nameFormat;
    const char* noName;
    const char* indent;
    const char* separator;
    const char* lineEnd;
    const char* sequenceText;
    DcmVR fallbackVR;
};

extern const DumpFormat kDumpFormat;

struct DumpContext {
    std::string text;  // the dump so far
    uint32_t depth = 0;
    const DumpFormat* format = &kDumpFormat;
};

void DumpDataSet(DumpContext& context, const DcmDataSet& dataSet);
