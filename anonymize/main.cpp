// trawlex-anonymize [options] CAPTURE OUT.pcap: the capture with the values
// the confidentiality profile names replaced in place, same length, every
// frame otherwise as it was.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "anonymize/follow.h"
#include "anonymize/keyed.h"
#include "anonymize/rewrite.h"
#include "anonymize/values.h"
#include "capture/capture_source.h"
#include "capture/frame_parser.h"

namespace {

const char* const kProgram = "trawlex-anonymize";

const char* const kUsage =
    "usage: trawlex-anonymize [options] CAPTURE OUT.pcap\n"
    "  --key FILE          derive every replacement from the bytes of FILE (the same pseudonyms across runs)\n"
    "  --map FILE          write the old and new values as JSON to FILE (it re-identifies: keep it)\n"
    "  --ae                replace AE titles too\n"
    "  --addresses         replace IPv4 addresses, prefix-preserving\n"
    "  --blank-pixels      blank the pixel data (burned-in annotations)\n"
    "  --unknown keep|drop what to do with streams that cannot be followed (default drop)\n"
    "  --retain-uids       keep UIDs\n"
    "  --retain-dates      keep dates and times\n"
    "  --clean-descriptors keep descriptions, cleaned of the identifying values\n";

int fail(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    return 1;
}

int usage(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, line.c_str(), kUsage);
    return 2;
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The TCP fields of a parsed frame (its record holds the ports in host order).
anon::TcpFrame tcpFrame(const capture::ParsedFrame& parsed, uint32_t number) {
    anon::TcpFrame f;
    const uint8_t* ip = parsed.record + capture::kRecordPrefix;
    const uint8_t* tcp = ip + 20;
    f.number = number;
    f.src = be32(ip + 12);
    f.dst = be32(ip + 16);
    f.sport = static_cast<uint16_t>(tcp[0] | tcp[1] << 8);
    f.dport = static_cast<uint16_t>(tcp[2] | tcp[3] << 8);
    f.seq = be32(tcp + 4);
    f.ack = be32(tcp + 8);
    f.flags = tcp[13];
    f.window = be16(tcp + 14);
    f.urgent = be16(tcp + 18);
    const uint32_t headerLength = (tcp[12] >> 4) * 4u;
    for (uint32_t i = 20; i < headerLength;) {
        const uint8_t kind = tcp[i];
        if (kind == 0) break;
        if (kind == 1) {
            ++i;
            continue;
        }
        if (i + 1 >= headerLength || tcp[i + 1] < 2) break;
        if (kind == 3 && tcp[i + 1] == 3 && i + 2 < headerLength) f.windowScale = static_cast<int8_t>(tcp[i + 2] > 14 ? 14 : tcp[i + 2]);
        i += tcp[i + 1];
    }
    f.payload = parsed.payload;
    f.captured = static_cast<uint32_t>(parsed.payloadLength);
    const uint32_t total = be16(ip + 2);
    f.promised = total == 0 || total < 20 + headerLength ? f.captured : total - 20 - headerLength;
    if (f.promised < f.captured) f.promised = f.captured;
    return f;
}

// A JSON string.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string jsonObject(const std::map<std::string, std::string>& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& kv : m) {
        out += first ? "\n    " : ",\n    ";
        out += quoted(kv.first) + ": " + quoted(kv.second);
        first = false;
    }
    return out + (first ? "}" : "\n  }");
}

std::string dotted(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." + std::to_string(ip >> 8 & 255) +
           "." + std::to_string(ip & 255);
}

// "1 frame", "2 frames".
std::string count(uint64_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// A file beside path that is renamed over it once whole.
std::string temporaryBeside(const std::string& path) {
    return path + ".partial." + std::to_string(getpid());
}

// Copies the capture into path; error names the side that failed.
bool spool(std::istream& in, const std::string& inName, const std::string& path, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[1 << 16];
    errno = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.write(buffer, in.gcount());
    if (in.bad()) {
        error = inName + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    out.flush();
    if (!out) {
        error = path + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

struct Removal {
    std::string path;
    ~Removal() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Messages of megabytes come one after another: their buffers are kept in
    // the heap for the next instead of being mapped and unmapped each time.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    anon::Settings settings;
    std::string keyFile, mapFile;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        const size_t eq = arg.find('=');
        const bool hasValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (hasValue) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto next = [&](std::string& out) {
            if (hasValue) return out = value, true;
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--key" || arg == "--map" || arg == "--unknown") {
            std::string v;
            if (!next(v)) return usage(arg + " needs a value");
            if (arg == "--key") keyFile = v;
            else if (arg == "--map") mapFile = v;
            else if (v == "keep" || v == "drop") settings.keepUnknown = v == "keep";
            else return usage("--unknown takes keep or drop, not " + v);
        } else if (arg == "--ae") settings.aeTitles = true;
        else if (arg == "--addresses") settings.addresses = true;
        else if (arg == "--blank-pixels") settings.blankPixels = true;
        else if (arg == "--retain-uids") settings.profile.retainUids = true;
        else if (arg == "--retain-dates") settings.profile.retainDates = true;
        else if (arg == "--clean-descriptors") settings.profile.cleanDescriptors = true;
        else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-' && !hasValue) return usage("unknown option " + arg);
        else files.push_back(argv[i]);
    }
    if (files.size() != 2) return usage("a capture and an output file are needed");
    const std::string input = files[0], output = files[1];

    std::string key;
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        if (!in) return fail(keyFile + ": " + std::strerror(errno));
        std::stringstream s;
        s << in.rdbuf();
        key = s.str();
        if (key.empty()) return fail(keyFile + ": the key file is empty");
    } else {
        key = anon::randomKey();
        if (key.empty()) return fail("/dev/urandom: no random key can be read");
    }
    const anon::Keyed keyed(key);
    anon::Values values(keyed, keyed.dateShift());

    // Read twice: a pipe or standard input is kept in a file beside OUT first.
    std::string source = input;
    Removal spooled;
    struct stat st;
    if (input == "-" || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (input != "-" && stat(input.c_str(), &st) != 0) return fail(input + ": " + std::strerror(errno));
        spooled.path = output + ".input." + std::to_string(getpid());
        std::string error;
        if (input == "-") {
            if (!spool(std::cin, "standard input", spooled.path, error)) return fail(error);
        } else {
            std::ifstream in(input, std::ios::binary);
            if (!in) return fail(input + ": " + std::strerror(errno));
            if (!spool(in, input, spooled.path, error)) return fail(error);
        }
        source = spooled.path;
    }
    const std::string shownName = input == "-" ? "standard input" : input;
    // The reader's messages name the file it read: the capture's own name.
    auto named = [&](const std::string& message) {
        return message.compare(0, source.size(), source) == 0 ? shownName + message.substr(source.size())
                                                              : shownName + ": " + message;
    };

    const std::string partial = temporaryBeside(output);
    Removal unfinished{partial};
    anon::CaptureWriter writer;
    std::string error;
    if (!writer.open(partial, error)) return fail(output + ": " + error);

    anon::Follower follower(settings, values);
    std::vector<int> linkTypes;
    uint32_t frames = 0, notTcp = 0;
    {
        std::unique_ptr<capture::CaptureSource> capture = capture::openCapture(source, error);
        if (!capture) return fail(named(error));
        pcap_pkthdr header;
        const uint8_t* data;
        int linkType;
        uint32_t number;
        capture::ParsedFrame parsed;
        for (;;) {
            const int r = capture->read(header, data, linkType, number);
            if (r == -2) break;
            if (r != 1) {
                // As the replay reads it: up to the last whole frame.
                std::fprintf(stderr, capture->cutOff()
                                         ? "%s: warning: %s: cut off after frame %u (%s); read up to the last whole frame\n"
                                         : "%s: warning: %s: broken after frame %u (%s); read up to there\n",
                             kProgram, shownName.c_str(), frames, capture->error());
                break;
            }
            frames = number;
            bool known = false;
            for (int t : linkTypes) known = known || t == linkType;
            if (!known) linkTypes.push_back(linkType);
            capture::parseFrame(linkType, data, header.caplen, number, parsed);
            if (parsed.kind == capture::FrameKind::Ipv4 && parsed.protocol == 6) {
                anon::TcpFrame f = tcpFrame(parsed, number);
                size_t ip = 0;
                const bool v4 = anon::ipv4Offset(linkType, data, header.caplen, ip);
                const anon::SegmentChecksum sum(data + ip, v4 ? header.caplen - ip : 0);
                f.checksum = &sum;
                follower.frame(f);
            }
            else ++notTcp;
        }
    }
    follower.finish();
    follower.cleanDescriptors();
    if (!follower.refusal().empty()) return fail(shownName + ": " + follower.refusal());

    if (!writer.begin(linkTypes)) {
        writer.close(error);
        return fail(output + ": " + error);
    }
    std::map<uint32_t, uint32_t> addresses;
    auto address = [&](uint32_t ip) {
        auto it = addresses.find(ip);
        if (it == addresses.end()) it = addresses.emplace(ip, keyed.address(ip)).first;
        return it->second;
    };
    uint32_t rewritten = 0, droppedFrames = 0;
    {
        std::unique_ptr<capture::CaptureSource> capture = capture::openCapture(source, error);
        if (!capture) return fail(named(error));
        pcap_pkthdr header;
        const uint8_t* data;
        int linkType;
        uint32_t number;
        capture::ParsedFrame parsed;
        std::vector<uint8_t> frame;
        // The rewritten bytes of runs that later frames carry again, by direction.
        std::map<int32_t, std::map<uint64_t, std::string>> cache;
        const std::vector<std::pair<uint64_t, uint64_t>> noRuns;
        for (;;) {
            const int r = capture->read(header, data, linkType, number);
            if (r == -2) break;
            if (r != 1) break;
            capture::parseFrame(linkType, data, header.caplen, number, parsed);
            const bool tcp = parsed.kind == capture::FrameKind::Ipv4 && parsed.protocol == 6;
            const anon::FramePlace& place = follower.place(number);
            if (!tcp && !settings.keepUnknown) continue;
            if (tcp && place.direction >= 0 && follower.directionDropped(place.direction)) {
                ++droppedFrames;
                continue;
            }
            // Most frames go out as they came. One that carries a recorded value,
            // bytes the stage did not take from it (a copy another frame brought,
            // or bytes never taken), or whose addresses change is copied and changed.
            const bool followed = tcp && place.direction >= 0 && parsed.payloadLength > 0 &&
                                  !follower.directionDropped(place.direction) && follower.followed(place.direction);
            const int64_t from = place.offset, to = from + (parsed.payloadLength > 0 ? parsed.payloadLength : 0);
            std::vector<anon::Span> spans;
            const std::map<uint64_t, std::string>* edits = nullptr;
            bool copy = settings.addresses;
            if (followed) {
                spans = follower.spans(place.direction, static_cast<uint64_t>(std::max<int64_t>(from, 0)),
                                       static_cast<uint64_t>(std::max<int64_t>(to, 0)));
                copy = copy || from < 0;
                for (const anon::Span& span : spans) copy = copy || span.taken != number;
                edits = &follower.edits(place.direction);
                auto it = edits->upper_bound(static_cast<uint64_t>(std::max<int64_t>(from, 0)));
                if (it != edits->begin() && std::prev(it)->first + std::prev(it)->second.size() > static_cast<uint64_t>(std::max<int64_t>(from, 0))) --it;
                copy = copy || (it != edits->end() && static_cast<int64_t>(it->first) < to);
            }
            const auto& resent = followed ? follower.resent(number) : noRuns;
            if (!copy) {
                for (const auto& run : resent)
                    cache[place.direction][run.first] = std::string(
                        reinterpret_cast<const char*>(parsed.payload) + (run.first - static_cast<uint64_t>(from)),
                        run.second - run.first);
                if (!writer.write(linkType, header.ts.tv_sec, static_cast<int32_t>(header.ts.tv_usec), data,
                                  header.caplen, header.len))
                    break;
                continue;
            }
            frame.assign(data, data + header.caplen);
            bool changed = false;
            size_t ip = 0;
            const bool v4 = anon::ipv4Offset(linkType, frame.data(), frame.size(), ip) && frame.size() >= ip + 20;
            const size_t ihl = v4 ? (frame[ip] & 0x0F) * 4u : 0;
            const size_t l4 = ip + ihl;
            anon::ChecksumDelta transport;
            if (followed) {
                const size_t payloadAt = static_cast<size_t>(parsed.payload - data);
                // The byte at stream offset at becomes after.
                auto put = [&](int64_t at, uint8_t after) {
                    const size_t i = payloadAt + static_cast<size_t>(at - from);
                    transport.change(frame[i], after, ((i - l4) & 1) == 0);
                    if (frame[i] != after) changed = true;
                    frame[i] = after;
                };
                for (int64_t at = from; at < 0 && at < to; ++at) put(at, 0);
                for (const anon::Span& span : spans) {
                    if (span.taken == number) {
                        auto it = edits->upper_bound(span.start);
                        if (it != edits->begin()) --it;
                        for (; it != edits->end() && it->first < span.end; ++it) {
                            const uint64_t start = it->first, end = start + it->second.size();
                            for (uint64_t at = std::max(start, span.start); at < end && at < span.end; ++at)
                                put(static_cast<int64_t>(at), static_cast<uint8_t>(it->second[at - start]));
                        }
                        continue;
                    }
                    // Another frame's copy was taken: this one becomes its rewritten
                    // bytes. Bytes never taken are not checked, and are blanked.
                    const std::map<uint64_t, std::string>& kept = cache[place.direction];
                    for (uint64_t at = span.start; at < span.end; ++at) {
                        uint8_t after = 0;
                        if (span.taken != 0 && span.taken < number) {
                            auto it = kept.upper_bound(at);
                            if (it != kept.begin() && at < std::prev(it)->first + std::prev(it)->second.size())
                                after = static_cast<uint8_t>(std::prev(it)->second[at - std::prev(it)->first]);
                        }
                        put(static_cast<int64_t>(at), after);
                    }
                }
                for (const auto& run : resent)
                    cache[place.direction][run.first] = std::string(
                        reinterpret_cast<const char*>(frame.data() + payloadAt) + (run.first - static_cast<uint64_t>(from)),
                        run.second - run.first);
            }
            if (settings.addresses && v4 && ihl >= 20 && frame.size() >= ip + ihl) {
                anon::ChecksumDelta header16;
                for (size_t field : {size_t{12}, size_t{16}}) {
                    const uint32_t before = be32(&frame[ip + field]);
                    const uint32_t after = address(before);
                    for (int i = 0; i < 4; ++i) frame[ip + field + i] = static_cast<uint8_t>(after >> (24 - 8 * i));
                    header16.change16(static_cast<uint16_t>(before >> 16), static_cast<uint16_t>(after >> 16));
                    header16.change16(static_cast<uint16_t>(before), static_cast<uint16_t>(after));
                    transport.change16(static_cast<uint16_t>(before >> 16), static_cast<uint16_t>(after >> 16));
                    transport.change16(static_cast<uint16_t>(before), static_cast<uint16_t>(after));
                    changed = changed || before != after;
                }
                header16.apply(&frame[ip + 10]);
                const uint8_t protocol = frame[ip + 9];
                const bool first = (be16(&frame[ip + 6]) & 0x1FFF) == 0;
                // The UDP checksum 0 means none.
                if (first && protocol == 6 && frame.size() >= l4 + 18) transport.apply(&frame[l4 + 16]);
                else if (first && protocol == 17 && frame.size() >= l4 + 8 && be16(&frame[l4 + 6]) != 0)
                    transport.apply(&frame[l4 + 6]);
            } else if (tcp && frame.size() >= l4 + 18) {
                transport.apply(&frame[l4 + 16]);
            }
            if (changed) ++rewritten;
            if (!writer.write(linkType, header.ts.tv_sec, static_cast<int32_t>(header.ts.tv_usec), frame.data(),
                              header.caplen, header.len))
                break;
        }
    }
    if (!writer.close(error)) return fail(output + ": " + error);

    if (!mapFile.empty()) {
        std::map<std::string, std::string> shown;
        for (const auto& kv : addresses) shown[dotted(kv.first)] = dotted(kv.second);
        std::ofstream map(mapFile, std::ios::binary | std::ios::trunc);
        map << "{\n  \"dateShiftDays\": " << values.dateShift() << ",\n  \"uids\": " << jsonObject(values.uids())
            << ",\n  \"values\": " << jsonObject(values.pseudonyms()) << ",\n  \"aeTitles\": "
            << jsonObject(values.aeTitles()) << ",\n  \"addresses\": " << jsonObject(shown) << "\n}\n";
        map.flush();
        if (!map) return fail(mapFile + ": " + std::strerror(errno != 0 ? errno : EIO));
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) return fail(output + ": " + std::strerror(errno));
    unfinished.path.clear();

    const anon::Counts& c = follower.counts();
    std::string dropped;
    uint32_t notFollowed = 0;
    for (const auto& kv : c.unknown) {
        notFollowed += kv.second;
        dropped += (dropped.empty() ? "" : ", ") + std::to_string(kv.second) + " " + kv.first;
    }
    std::string line = count(c.connections, "connection") + ", " + std::to_string(c.followed) + " followed; " +
                       count(c.elements, "element") + " changed; " + std::to_string(rewritten) + " of " +
                       count(frames, "frame") + " rewritten";
    if (c.messagesLost != 0) line += "; " + count(c.messagesLost, "message") + " that could not be walked blanked";
    if (notFollowed != 0)
        line += "; " + count(notFollowed, "connection") + " not followed (" + dropped + "), " +
                (settings.keepUnknown ? std::string("kept") : count(droppedFrames, "frame") + " dropped");
    if (notTcp != 0)
        line += "; " + count(notTcp, "frame") + " not TCP over IPv4, " + (settings.keepUnknown ? "kept" : "dropped");
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    return 0;
}
