#include "report/charset.h"

#include "text/text_codec.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcspchrs.h>

#include <cstring>
#include <map>
#include <memory>

namespace report {
namespace {

// The terms of the Chinese character sets, which GBK reads.
bool readAsGbk(const std::string& characterSet) {
    return characterSet.empty() || characterSet == "ISO_IR 6" || characterSet.find("GB18030") != std::string::npos ||
           characterSet.find("GBK") != std::string::npos || characterSet.find("ISO_IR 58") != std::string::npos ||
           characterSet.find("ISO 2022 IR 58") != std::string::npos;
}

}  // namespace

bool textVr(const char* vr) {
    static const char* const kText[] = {"PN", "LO", "SH", "ST", "LT", "UT", "UC"};
    for (const char* t : kText)
        if (std::strncmp(vr, t, 2) == 0) return true;
    return false;
}

std::string decodeValue(const std::string& value, const std::string& characterSet, bool gbkDecoded) {
    bool ascii = true;
    for (unsigned char c : value) ascii = ascii && c < 0x80;
    if (ascii || characterSet.empty() || characterSet == "ISO_IR 6") return value;
    // The value's bytes as they crossed the wire.
    const std::string bytes = gbkDecoded ? text_codec::utf8ToGbk(value) : value;
    if (readAsGbk(characterSet)) return gbkDecoded ? value : text_codec::gbkToUtf8(bytes);
    if (characterSet == "ISO_IR 192") return text_codec::validUtf8(bytes) ? bytes : value;
    // One converter per character set, for the values of every data set
    // that names it; null for a set dcmtk cannot convert from.
    static thread_local std::map<std::string, std::unique_ptr<DcmSpecificCharacterSet>> converters;
    auto it = converters.find(characterSet);
    if (it == converters.end()) {
        std::unique_ptr<DcmSpecificCharacterSet> converter(new DcmSpecificCharacterSet);
        if (!DcmSpecificCharacterSet::isConversionAvailable() || converter->selectCharacterSet(characterSet.c_str()).bad())
            converter.reset();
        it = converters.emplace(characterSet, std::move(converter)).first;
    }
    if (!it->second) return value;
    OFString out;
    if (it->second->convertString(bytes.data(), bytes.size(), out, "^=\\").bad()) return value;
    return std::string(out.c_str(), out.length());
}

}  // namespace report
