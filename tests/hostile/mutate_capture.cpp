// mutate_capture: writes one hostile capture.
//   mutate_capture mutate IN.pcap OUT.pcap SEED    a real capture changed from a seed
//   mutate_capture synth KIND COUNT OUT.pcap       a synthesized conversation
// KIND: segments, pdvs, pdus, elements, nesting, huge, and the findings (see the usage).
#include "tests/hostile/capture_mutator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Kind {
    const char* name;
    hostile::Synth kind;
};
const Kind kKinds[] = {
    {"segments", hostile::Synth::OneByteSegments}, {"pdvs", hostile::Synth::TinyPdvs},
    {"pdus", hostile::Synth::TinyPdus},            {"elements", hostile::Synth::TinyElements},
    {"nesting", hostile::Synth::DeepNesting},      {"huge", hostile::Synth::HugeElement},
    {"spoofed-headers", hostile::Synth::SpoofedHeaders}, {"spoofed-associates", hostile::Synth::SpoofedAssociates},
    {"same-uid", hostile::Synth::SameUidTwice},    {"forged-text", hostile::Synth::ForgedText},
    {"unfinished", hostile::Synth::UnfinishedThenAssociate}, {"case-titles", hostile::Synth::CaseTitles},
    {"empty-pdus", hostile::Synth::EmptyPdus},
    {"hidden-pdus", hostile::Synth::HiddenPdus},
    {"syn-ahead", hostile::Synth::SynAhead},       {"syn-behind", hostile::Synth::SynBehind},
    {"ahead-of-window", hostile::Synth::AheadOfWindow}, {"bad-checksum", hostile::Synth::BadChecksum},
    {"urgent-byte", hostile::Synth::UrgentByte},   {"closes-out-of-window", hostile::Synth::ClosesOutOfWindow},
    {"flood-between-stores", hostile::Synth::FloodBetweenStores},
    {"tiny-held-segments", hostile::Synth::TinyHeldSegments}, {"pending-syn-flood", hostile::Synth::PendingSynFlood},
};

int usage() {
    std::fprintf(stderr,
                 "usage: mutate_capture mutate IN.pcap OUT.pcap SEED\n"
                 "       mutate_capture synth segments|pdvs|pdus|elements|nesting|huge|spoofed-headers|\n"
                 "                            spoofed-associates|same-uid|forged-text|unfinished|case-titles|empty-pdus|\n"
                 "                            hidden-pdus|syn-ahead|syn-behind|ahead-of-window|bad-checksum|\n"
                 "                            urgent-byte|closes-out-of-window|flood-between-stores|\n"
                 "                            tiny-held-segments|pending-syn-flood\n"
                 "                            COUNT OUT.pcap [SEGMENT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (argc == 5 && std::strcmp(argv[1], "mutate") == 0) {
        hostile::Capture capture;
        if (!hostile::readCapture(argv[2], capture, error)) {
            std::fprintf(stderr, "mutate_capture: %s\n", error.c_str());
            return 1;
        }
        std::string what;
        hostile::mutate(capture, std::strtoull(argv[4], nullptr, 0), what);
        if (!hostile::writeCapture(argv[3], capture, error)) {
            std::fprintf(stderr, "mutate_capture: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", what.c_str());
        return 0;
    }
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "synth") == 0) {
        for (const Kind& k : kKinds) {
            if (std::strcmp(k.name, argv[2]) != 0) continue;
            const hostile::Capture capture =
                hostile::synthesize(k.kind, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)),
                                    argc == 6 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)) : 0);
            if (!hostile::writeCapture(argv[4], capture, error)) {
                std::fprintf(stderr, "mutate_capture: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
    }
    return usage();
}
