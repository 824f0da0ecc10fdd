#include "dimse/command_records.h"

#include "dimse/cstore_capture.h"
#include "dimse/dump.h"
#include "imaging/film_capture.h"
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

struct CommandHandler {
    uint16_t command;
    const char* title;
    Extra extra;
};

const CommandHandler kCommandHandlers[] = {
    {0x0001, "PDATATF - C_STORE_RQ\r\n", Extra::CStoreRq},
    {0x8001, "PDATATF - C_STORE_RSP\r\n", Extra::None},
    {0x0010, "PDATATF - C_GET_RQ\r\n", Extra::None},
    {0x8010, "PDATATF - C_GET_RSP\r\n", Extra::None},
    {0x0020, "PDATATF - C_FIND_RQ\r\n", Extra::None},
    {0x8020, "PDATATF - C_FIND_RSP\r\n", Extra::None},
    {0x0021, "PDATATF - C_MOVE_RQ\r\n", Extra::None},
    {0x8021, "PDATATF - C_MOVE_RSP\r\n", Extra::None},
    {0x0030, "PDATATF - C_ECHO_RQ\r\n", Extra::None},
    {0x8030, "PDATATF - C_ECHO_RSP\r\n", Extra::None},
    {0x0100, "PDATATF - N_EVENT_REPORT_RQ\r\n", Extra::None},
    {0x8100, "PDATATF - N_EVENT_REPORT_RSP\r\n", Extra::None},
    {0x0110, "PDATATF - N_GET_RQ\r\n", Extra::None},
    {0x8110, "PDATATF - N_GET_RSP\r\n", Extra::None},
    {0x0120, "PDATATF - N_SET_RQ\r\n", Extra::NSetRq},
    {0x8120, "PDATATF - N_SET_RSP\r\n", Extra::None},
    {0x0130, "PDATATF - N_ACTION_RQ\r\n", Extra::None},
    {0x8130, "PDATATF - N_ACTION_RSP\r\n", Extra::None},
    {0x0140, "PDATATF - N_CREATE_RQ\r\n", Extra::None},
    {0x8140, "PDATATF - N_CREATE_RSP\r\n", Extra::None},
    {0x0150, "PDATATF - N_DELETE_RQ\r\n", Extra::None},
    {0x8150, "PDATATF - N_DELETE_RSP\r\n", Extra::None},
    {0x0FFF, "PDATATF - C_CANCEL_RQ\r\n", Extra::None},
};

const char kDataSetTitle[] = "PDATATF - DataSet\r\n";
const char kTitlePrefix[] = "PDATATF - ";
// "PDATATF - C_STORE 图像存储" (image storage); the CR LF that ends every
// message's record ends this line.
const char kSimpleStoreTitle[] = "PDATATF - C_STORE \xCD\xBC\xCF\xF1\xB4\xE6\xB4\xA2";

void commonRecord(const EntryWriter& entries, const Direction& direction, const char* title, uint8_t contextId,
                  const DcmDataSet& dataSet) {
    entries.header(direction, title);
    // The context line and the dump in one text, in the thread's scratch string.
    ScratchText body;
    DumpContext dump;
    dump.text.swap(body.text());
    {
        TextBuilder line(dump.text, 32);
        line.add("Presentation Context ID: ");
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
    const CommandHandler* handler = nullptr;
    for (const CommandHandler& h : kCommandHandlers) {
        if (h.command == command) handler = &h;
    }
    if (handler == nullptr) return false;
    const char* title = isCommand ? handler->title : kDataSetTitle;

    if (handler->extra == Extra::NSetRq && settings.saveImages && !isCommand && whole) CaptureFilmImage(dataSet);
    if (handler->extra == Extra::CStoreRq) {
        const std::string savedAs =
            settings.saveImages && !isCommand && mayBeSaved && whole ? SaveCStoreDataSet(dataSet, syntax) : std::string();
        if (settings.shortened) {
            if (isCommand) {
                entries.header(direction, kSimpleStoreTitle);
            } else {
                const std::string text = "[" + textOf(dataSet, 0x00080060, VR_CS) + "] - " +
                                         textOf(dataSet, 0x00100010, VR_PN) + " " +
                                         textOf(dataSet, 0x00100020, VR_LO) + "\r\nUID: " +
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
    for (const CommandHandler& h : kCommandHandlers) {
        if (h.command != command) continue;
        std::string name = h.title + (sizeof kTitlePrefix - 1);
        return name.substr(0, name.size() - 2);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", command);
    return hex;
}
