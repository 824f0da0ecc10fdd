// The account's words, written by the plug-in and read back by the report:
// every entry title and the start of every line a reader takes a value from.
// An entry is a time stamp line ("[YYYY-MM-DD hh:mm:ss] - ", with "Idx:N" in
// the window), a direction line "SOURCE ---> DESTINATION TITLE", body lines
// and an empty line; texts outside entries begin with "[Error] ".
// A title ending in CR LF is a whole line; a prefix is followed by a value.
// The Chinese titles are GBK, as the account is.
#pragma once

#include <cstdint>

namespace entry_text {

// Association entries.
constexpr char kAssociateRq[] = "AA_RQ\r\n";
constexpr char kAssociateAc[] = "AA_AC\r\n";
constexpr char kAssociateRj[] = "AA_RJ\r\n";
constexpr char kReleaseRq[] = "AR_RQ\r\n";
constexpr char kReleaseRp[] = "AR_RP\r\n";
constexpr char kAbortRq[] = "AB_RQ\r\n";
// The shortened account's: "协商成功" accepted, "协商拒绝" rejected, "协商释放" released.
constexpr char kAcceptedShort[] = "\xD0\xAD\xC9\xCC\xB3\xC9\xB9\xA6\r\n";
constexpr char kRejectedShort[] = "\xD0\xAD\xC9\xCC\xBE\xDC\xBE\xF8\r\n";
constexpr char kReleasedShort[] = "\xD0\xAD\xC9\xCC\xCA\xCD\xB7\xC5\r\n";
// "DICOM协议数据异常": the stream's data are not DICOM; its details follow on the line.
constexpr char kBrokenStream[] = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";

// A message's entries: "PDATATF - " and the command's title, or the data set's.
constexpr char kPDataPrefix[] = "PDATATF - ";
constexpr char kDataSet[] = "PDATATF - DataSet\r\n";
// "PDATATF - C_STORE 图像存储" (image storage), the shortened account's
// C-STORE; the CR LF that ends every message's record ends this line.
constexpr char kSimpleStore[] = "PDATATF - C_STORE \xCD\xBC\xCF\xF1\xB4\xE6\xB4\xA2";

struct CommandTitle {
    uint16_t command;
    const char* title;
};
constexpr CommandTitle kCommandTitles[] = {
    {0x0001, "PDATATF - C_STORE_RQ\r\n"},      {0x8001, "PDATATF - C_STORE_RSP\r\n"},
    {0x0010, "PDATATF - C_GET_RQ\r\n"},        {0x8010, "PDATATF - C_GET_RSP\r\n"},
    {0x0020, "PDATATF - C_FIND_RQ\r\n"},       {0x8020, "PDATATF - C_FIND_RSP\r\n"},
    {0x0021, "PDATATF - C_MOVE_RQ\r\n"},       {0x8021, "PDATATF - C_MOVE_RSP\r\n"},
    {0x0030, "PDATATF - C_ECHO_RQ\r\n"},       {0x8030, "PDATATF - C_ECHO_RSP\r\n"},
    {0x0100, "PDATATF - N_EVENT_REPORT_RQ\r\n"}, {0x8100, "PDATATF - N_EVENT_REPORT_RSP\r\n"},
    {0x0110, "PDATATF - N_GET_RQ\r\n"},        {0x8110, "PDATATF - N_GET_RSP\r\n"},
    {0x0120, "PDATATF - N_SET_RQ\r\n"},        {0x8120, "PDATATF - N_SET_RSP\r\n"},
    {0x0130, "PDATATF - N_ACTION_RQ\r\n"},     {0x8130, "PDATATF - N_ACTION_RSP\r\n"},
    {0x0140, "PDATATF - N_CREATE_RQ\r\n"},     {0x8140, "PDATATF - N_CREATE_RSP\r\n"},
    {0x0150, "PDATATF - N_DELETE_RQ\r\n"},     {0x8150, "PDATATF - N_DELETE_RSP\r\n"},
    {0x0FFF, "PDATATF - C_CANCEL_RQ\r\n"},
};

// Entries that name what the capture lacks, each a title alone.
constexpr char kGapPrefix[] = "TCP gap: ";                       // "N bytes missing"
constexpr char kLostPrefix[] = "message lost: ";                  // what was lost, and why
constexpr char kLostDataSetOf[] = "message lost: the data set of ";  // "C_STORE_RQ (message ID 7)..."
constexpr char kMessageIdOpen[] = "(message ID ";
constexpr char kMidStream[] = "the association began before the capture";  // "; N bytes skipped"
constexpr char kPduPrefix[] = "PDU of ";                          // "N bytes skipped: ..." or "N bytes: longer ..."

// Body lines of the association entries.
constexpr char kCallingAe[] = "Calling AET: ";
constexpr char kCalledAe[] = "Called  AET: ";
constexpr char kApplicationContext[] = "ApplicationContextName: ";
constexpr char kContextId[] = "Presentation Context ID: ";
constexpr char kAbstractSyntax[] = "AbstractSyntaxName: ";
constexpr char kTransferSyntax[] = "TransferSyntaxName: ";
constexpr char kContextResult[] = "PresContextAccept Result: ";
constexpr char kMaxLength[] = "Max Sub Length: ";
constexpr char kImplementationClass[] = "Implementation Class: ";
constexpr char kImplementationVersion[] = "Implementation Version: ";
constexpr char kAsyncOperations[] = "Asynchronous Operations: ";
constexpr char kRoleSelection[] = "SCPSCURoleSelect: ";
constexpr char kUnknownItem[] = "unknown item: ";
// The rejection's three lines ("N - meaning") and the abort's one line.
constexpr char kRejectResult[] = "Result: ";
constexpr char kRejectSource[] = "Source: ";
constexpr char kRejectReason[] = "Reason: ";
constexpr char kAbortFields[] = "Source: %d Reason: %d\r\n";

// Body lines of the messages' entries.
constexpr char kSavedAs[] = "Saved as ";          // "NAME: why it is not the plain name"
constexpr char kSimpleUid[] = "UID: ";            // the shortened C-STORE's SOP Instance UID
constexpr char kDecodeFailed[] = "Failed to decode DataSet: ";
constexpr char kUnknownCommand[] = "Unknowed Command\r\n";

// Texts outside entries, each one line.
constexpr char kErrorPrefix[] = "[Error] ";
constexpr char kStreamDropped[] = "[Error] Stream ";  // "A ---> B dropped: why[; message lost: what]"
constexpr char kStreamsDropped[] = "[Error] Streams dropped before their first whole PDU: ";
constexpr char kCannotWrite[] = "[Error] Cannot write ";  // "NAME: why"
constexpr char kMessageLostNewRequest[] =
    "[Error] Message lost: a new A-ASSOCIATE-RQ arrived before its last fragment\r\n";

}  // namespace entry_text
