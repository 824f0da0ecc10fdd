// Film printing over the wire (dcmprscu to dcmprscp): every image box becomes
// print_NN.jpg whose pixels are the sent image turned by 180 degrees.
#include "run_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string sentPrint(const std::string& name) { return captureFile("sent/print/" + name); }

// A PGM (P5, 8-bit) read into rows of samples; empty when it is not one.
std::vector<std::vector<int>> readPgm(const std::string& bytes) {
    int w = 0, h = 0, max = 0, used = 0;
    if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return {};
    const size_t start = static_cast<size_t>(used) + 1;
    if (bytes.size() < start + static_cast<size_t>(w) * h) return {};
    std::vector<std::vector<int>> rows(h, std::vector<int>(w));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) rows[r][c] = static_cast<unsigned char>(bytes[start + r * w + c]);
    return rows;
}

// The hardcopy image's 16-bit samples, written raw by dcmdump +W.
std::vector<int> hardcopySamples(const std::string& file) {
    const std::string dir = scratchDirectory("raw");
    const std::string cmd = "dcmdump -q +W " + dir + " '" + file + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    const std::string base = file.substr(file.rfind('/') + 1);
    const std::string raw = readWholeFile(dir + "/" + base + ".0.raw");
    std::vector<int> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<unsigned char>(raw[2 * i]) | (static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    return samples;
}

struct PrintCase {
    const char* jpeg;      // what the plug-in wrote
    const char* hardcopy;  // the image the print client sent for that box
    bool twelveBit;        // the second job's boxes carry 12 bits in 16; the first job's 8 bits (the 12 >> 4)
};

}  // namespace

TEST(FilmPrint, EveryImageBoxIsTheSentImageTurnedBy180Degrees) {
    const std::string out = scratchDirectory("print");
    const RunResult r = replay("--save-images --no-window -C " + out + " " + captureFile("print.pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    const PrintCase cases[] = {
        {"print_01.jpg", "print8_PAT0001.dcm", false},
        {"print_02.jpg", "print8_PAT0002.dcm", false},
        {"print_01_2.jpg", "print12_PAT0001.dcm", true},
        {"print_02_2.jpg", "print12_PAT0002.dcm", true},
    };
    for (const PrintCase& c : cases) {
        const std::string jpeg = out + "/" + c.jpeg;
        const std::string pgm = scratchDirectory("pgm") + "/image.pgm";
        ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile " + pgm + " " + jpeg).c_str()), 0) << c.jpeg;
        const auto rows = readPgm(readWholeFile(pgm));
        const std::vector<int> sent = hardcopySamples(sentPrint(c.hardcopy));
        ASSERT_EQ(rows.size(), 64u) << c.jpeg;
        ASSERT_EQ(sent.size(), 64u * 64u) << c.hardcopy;
        // 16-bit boxes go through the linear table 0..65535 -> 0..255.
        auto expected = [&](int r, int col) {
            const int v = sent[r * 64 + col];
            return c.twelveBit ? v * 255 / 65535 : v >> 4;
        };
        double turned = 0, unturned = 0;
        int worst = 0;
        for (int r = 0; r < 64; ++r)
            for (int col = 0; col < 64; ++col) {
                const int d = std::abs(rows[r][col] - expected(63 - r, 63 - col));
                turned += d;
                worst = std::max(worst, d);
                unturned += std::abs(rows[r][col] - expected(r, col));
            }
        turned /= 64 * 64;
        unturned /= 64 * 64;
        // Quality 60 on a sharp-edged test image: a few grey levels on average.
        EXPECT_LT(turned, 10.0) << c.jpeg << ": mean difference from the image turned by 180 degrees";
        if (unturned > 0) {
            EXPECT_GT(unturned, 2 * turned) << c.jpeg << ": the image is not merely unturned";
        }
    }
}
