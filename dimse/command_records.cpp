#include "dimse/command_records.h"

#include "dimse/cstore_capture.h"
#include "dimse/dump.h"
#include "imaging/film_capture.h"
#include "account/entry_text.h"
#include "support/text_builder.h"
#include "support/workspace.h"

#include <cstdio>
#include <string>

namespace {

// Extra: what a command's record does besides its entry: a C-STORE-RQ data
// set is saved as a file when images are saved and cut to a summary in the
// shortened account; an N-SET-RQ data set's film-print image is captured when
// images are saved.
enum class Extra { None, CStoreRq, NSetRq };

Extra extraOf(uint16_t command) {
    return command == 0x0001 ? Extra::CStoreRq : command == 0x0120 ? Extra::NSetRq : Extra::None;
}



void commonRecord(const EntryWriter& entries, const Direction& direction, const char* title, uint8_t contextId,
                  const DcmDataSet& dataSet) {
    entries.header(direction, title);
    // The context line and the dump in one text, in the thread's scratch string.
    ScratchText body;
    DumpContext dump;
    dump.text.swap(body.text());
    {
        TextBuilder line(dump.text, 32);
        line.add(entry_text::kContextId);
        line.addNumber(contextId);
        line.add("\r\n");
    }
    DumpDataSet(dump, dataSet);
    entries.text(dump.text);
    dump.text.swap(body.text());
}

// The shortened account's C-STORE summary: modality, patient's name and ID,
// SOP instance UID.
const DcmTag kSummaryTags[] = {0x00080060, 0x00100010, 0x00100020, 0x00080018};

std::string textOf(const DcmDataSet& dataSet, DcmTag tag, DcmVR vr) {
    std::string value, shown;
    dataSet.getString(tag, vr, value);
    appendVisible(shown, value.data(), value.size());
    return shown;
}

}  // namespace

bool readWholeByTag(DcmTag tag) {
    for (DcmTag t : kSummaryTags)
        if (t == tag) return true;
    return false;
}

bool recordDimseMessage(const EntryWriter& entries, const Direction& direction, uint16_t command, uint8_t contextId,
                        DcmDataSet& dataSet, bool isCommand, DcmTransferSyntax syntax,
                        const MessageSettings& settings, bool mayBeSaved, bool whole) {
    const entry_text::CommandTitle* handler = nullptr;
    for (const entry_text::CommandTitle& h : entry_text::kCommandTitles) {
        if (h.command == command) handler = &h;
    }
    if (handler == nullptr) return false;
    const char* title = isCommand ? handler->title : entry_text::kDataSet;
    const Extra extra = extraOf(command);

    if (extra == Extra::NSetRq && settings.saveImages && !isCommand && whole) CaptureFilmImage(dataSet);
    if (extra == Extra::CStoreRq) {
        const std::string savedAs =
            settings.saveImages && !isCommand && mayBeSaved && whole ? SaveCStoreDataSet(dataSet, syntax) : std::string();
        if (settings.shortened) {
            if (isCommand) {
                entries.header(direction, entry_text::kSimpleStore);
            } else {
                const std::string text = "[" + textOf(dataSet, 0x00080060, VR_CS) + "] - " +
                                         textOf(dataSet, 0x00100010, VR_PN) + " " +
                                         textOf(dataSet, 0x00100020, VR_LO) + "\r\n" + entry_text::kSimpleUid +
                                         textOf(dataSet, 0x00080018, VR_UI) + "\r\n";
                entries.text(text);
                if (!savedAs.empty()) entries.text(savedAs);
            }
            return true;
        }
        commonRecord(entries, direction, title, contextId, dataSet);
        if (!savedAs.empty()) entries.text(savedAs);
        return true;
    }
    commonRecord(entries, direction, title, contextId, dataSet);
    return true;
}

std::string commandName(uint16_t command) {
    for (const entry_text::CommandTitle& h : entry_text::kCommandTitles) {
        if (h.command != command) continue;
        std::string name = h.title + (sizeof entry_text::kPDataPrefix - 1);
        return name.substr(0, name.size() - 2);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", command);
    return hex;
}
