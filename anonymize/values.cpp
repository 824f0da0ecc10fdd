#include "anonymize/values.h"

#include <cctype>
#include <cstdio>

namespace anon {
namespace {

// The value's text without its trailing padding, and the padding.
void splitPadding(const std::string& value, std::string& content, std::string& padding) {
    size_t end = value.size();
    while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\0')) --end;
    content = value.substr(0, end);
    padding = value.substr(end);
}

// Applies f to each component between backslashes (the VM separator),
// leading spaces kept in place.
template <class F>
std::string perComponent(const std::string& content, F f) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = content.find('\\', start);
        const std::string part = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t lead = 0;
        while (lead < part.size() && part[lead] == ' ') ++lead;
        size_t trail = part.size();
        while (trail > lead && part[trail - 1] == ' ') --trail;
        const std::string core = part.substr(lead, trail - lead);
        const std::string replaced = core.empty() ? core : f(core);
        out += part.substr(0, lead) + replaced + part.substr(trail);
        if (end == std::string::npos) break;
        out.push_back('\\');
        start = end + 1;
    }
    return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long daysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long>(yoe) + era * 400 + (m <= 2);
}

bool allDigits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// YYYYMMDD moved by shift days; a text that is no date becomes the same
// number of digits of 1900-01-01 (a valid date where it has eight).
std::string shiftDate(const std::string& date, int shift) {
    if (date.size() == 8 && allDigits(date)) {
        const long y = std::stol(date.substr(0, 4));
        const unsigned m = static_cast<unsigned>(std::stoul(date.substr(4, 2)));
        const unsigned d = static_cast<unsigned>(std::stoul(date.substr(6, 2)));
        if (m >= 1 && m <= 12 && d >= 1 && d <= 31) {
            long ny;
            unsigned nm, nd;
            civilFromDays(daysFromCivil(y, m, d) + shift, ny, nm, nd);
            if (ny >= 1 && ny <= 9999) {
                char text[16];
                std::snprintf(text, sizeof text, "%04ld%02u%02u", ny, nm, nd);
                return text;
            }
        }
    }
    const std::string dummy = "19000101";
    std::string out;
    for (size_t i = 0; i < date.size(); ++i) out.push_back(i < dummy.size() ? dummy[i] : '0');
    return out;
}

}  // namespace

bool textVR(DcmVR vr) {
    switch (vr) {
        case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_DT: case VR_IS: case VR_LO:
        case VR_LT: case VR_PN: case VR_SH: case VR_ST: case VR_TM: case VR_UT:
        case dcmVR('U', 'C'): case dcmVR('U', 'R'):
            return true;
        default:
            return false;
    }
}

std::string Values::uid(const std::string& value) {
    std::string content, padding;
    splitPadding(value, content, padding);
    const std::string replaced = perComponent(content, [this](const std::string& one) {
        auto it = m_uids.find(one);
        if (it == m_uids.end()) it = m_uids.emplace(one, m_keyed.uid(one, one.size())).first;
        return it->second;
    });
    return replaced + padding;
}

std::string Values::pseudonym(const std::string& value, bool name) {
    std::string content, padding;
    splitPadding(value, content, padding);
    noteIdentifying(content);
    const std::string replaced = perComponent(content, [this, name](const std::string& one) {
        auto it = m_pseudonyms.find(one);
        if (it == m_pseudonyms.end()) {
            // A short value may draw itself: it draws again until it differs.
            std::string label = name ? "name" : "id", drawn;
            do {
                drawn = m_keyed.pseudonym(label, one, one.size(), name);
                label += "+";
            } while (drawn == one);
            it = m_pseudonyms.emplace(one, drawn).first;
        }
        return it->second;
    });
    return replaced + padding;
}

std::string Values::aeTitle(const std::string& value) {
    std::string content, padding;
    splitPadding(value, content, padding);
    size_t lead = 0;
    while (lead < content.size() && content[lead] == ' ') ++lead;
    const std::string core = content.substr(lead);
    if (core.empty()) return value;
    auto it = m_aeTitles.find(core);
    if (it == m_aeTitles.end()) it = m_aeTitles.emplace(core, m_keyed.pseudonym("ae", core, core.size(), false)).first;
    return content.substr(0, lead) + it->second + padding;
}

std::string Values::dates(const std::string& value, DcmVR vr) {
    std::string content, padding;
    splitPadding(value, content, padding);
    noteIdentifying(content);
    const int shift = m_shift;
    const std::string replaced = perComponent(content, [shift, vr](const std::string& one) {
        // A range (DA) is two dates around a hyphen; a DT's time after its
        // date is blanked.
        std::string out;
        size_t start = 0;
        for (;;) {
            const size_t dash = vr == VR_DA ? one.find('-', start) : std::string::npos;
            const std::string part = one.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
            if (vr == VR_DT && part.size() > 8) out += shiftDate(part.substr(0, 8), shift) + std::string(part.size() - 8, ' ');
            else out += shiftDate(part, shift);
            if (dash == std::string::npos) break;
            out.push_back('-');
            start = dash + 1;
        }
        return out;
    });
    return replaced + padding;
}

std::string Values::blank(const std::string& value, DcmVR vr) {
    if (vr == VR_UI) return std::string(value.size(), '\0');
    return std::string(value.size(), textVR(vr) ? ' ' : '\0');
}

void Values::noteIdentifying(const std::string& value) {
    std::string token;
    for (size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ' ';
        if (c == '^' || c == '=' || c == '\\' || c == ' ' || c == ',') {
            if (token.size() >= 2) m_tokens[token] = true;
            token.clear();
        } else {
            token.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
}

std::string Values::clean(const std::string& value) const {
    std::string upper = value;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string out = value;
    for (const auto& token : m_tokens) {
        for (size_t at = upper.find(token.first); at != std::string::npos; at = upper.find(token.first, at + 1))
            for (size_t i = 0; i < token.first.size(); ++i) out[at + i] = 'X';
    }
    return out;
}

}  // namespace anon
