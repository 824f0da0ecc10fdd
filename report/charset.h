// Text values decoded by their data set's Specific Character Set (0008,0005)
// with dcmtk's character set conversion. The account shows a value's bytes as
// they crossed the wire; read as GBK they are turned back into those bytes
// first, so that a Latin-1 or UTF-8 value is not read as GBK.
#pragma once

#include <string>

namespace report {

// value: as read from the account; gbkDecoded: the account's text was
// decoded as GBK (by the reader or by the host's window), so the value's own
// bytes are its GBK form. With no character set the value stays as read.
std::string decodeValue(const std::string& value, const std::string& characterSet, bool gbkDecoded);

// Whether values of the VR are text in the data set's character set.
bool textVr(const char* vr);

}  // namespace report
