#include "dimse/command_records.h"

#include "dimse/cstore_capture.h"
#include "dimse/dump.h"
#include "dimse/pdata_tf.h"
#include "imaging/film_capture.h"
#include "account/log_entry.h"
#include "account/logger.h"
#include "account/options.h"

#include <cstdio>
#include <string>

namespace {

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
// "PDATATF - C_STORE 图像存储" (image storage); the CR LF that ends every
// message's record ends this line.
const char kSimpleStoreTitle[] = "PDATATF - C_STORE \xCD\xBC\xCF\xF1\xB4\xE6\xB4\xA2";

void writeBoth(const std::string& text, AssociationLog* logFile) {
    if (text.empty()) return;
    writeToLog(logFile, text.data(), text.size());
    theLogger().write(2, static_cast<int32_t>(text.size()), text.data());
}

void commonRecord(dcmStream& stream, const char* title, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr,
                  uint16_t dstPort, const DcmDataSet& dataSet) {
    writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, title, stream.m_logFile, stream.m_startIndex);
    char context[48];
    std::snprintf(context, sizeof context, "Presentation Context ID: %d\r\n",
                  stream.m_pdata != nullptr ? stream.m_pdata->m_messageContextId : 0);
    writeBoth(context, stream.m_logFile);
    DumpContext dump;
    DumpDataSet(dump, dataSet);
    writeBoth(dump.text, stream.m_logFile);
}

std::string textOf(const DcmDataSet& dataSet, DcmTag tag, DcmVR vr) {
    std::string value, shown;
    dataSet.getString(tag, vr, value);
    appendVisible(shown, value.data(), value.size());
    return shown;
}

}  // namespace

bool recordDimseMessage(dcmStream& stream, uint16_t command, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr,
                        uint16_t dstPort, DcmDataSet& dataSet, bool isCommand, DcmTransferSyntax syntax) {
    const CommandHandler* handler = nullptr;
    for (const CommandHandler& h : kCommandHandlers) {
        if (h.command == command) handler = &h;
    }
    if (handler == nullptr) return false;
    const char* title = isCommand ? handler->title : kDataSetTitle;

    if (handler->extra == Extra::NSetRq && g_saveImages && !isCommand) CaptureFilmImage(dataSet);
    if (handler->extra == Extra::CStoreRq) {
        const std::string savedAs = g_saveImages && !isCommand ? SaveCStoreDataSet(dataSet, syntax) : std::string();
        if (g_simpleRecord) {
            if (isCommand) {
                writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, kSimpleStoreTitle, stream.m_logFile,
                                 stream.m_startIndex);
            } else {
                const std::string text = "[" + textOf(dataSet, 0x00080060, VR_CS) + "] - " +
                                         textOf(dataSet, 0x00100010, VR_PN) + " " +
                                         textOf(dataSet, 0x00100020, VR_LO) + "\r\nUID: " +
                                         textOf(dataSet, 0x00080018, VR_UI) + "\r\n";
                writeLogText(text.c_str(), static_cast<int32_t>(text.size()), stream.m_logFile);
                writeBoth(savedAs, stream.m_logFile);
            }
            return true;
        }
        commonRecord(stream, title, srcAddr, srcPort, dstAddr, dstPort, dataSet);
        writeBoth(savedAs, stream.m_logFile);
        return true;
    }
    commonRecord(stream, title, srcAddr, srcPort, dstAddr, dstPort, dataSet);
    return true;
}
