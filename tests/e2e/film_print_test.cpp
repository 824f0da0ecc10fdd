// Film printing over the wire (dcmprscu to dcmprscp): every image box becomes
// print_NN.jpg, upright as the print client sent it, in the full grey range.
#include "run_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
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

// Mean absolute difference between two images of the same size.
double meanDifference(const std::vector<std::vector<int>>& a, const std::vector<std::vector<int>>& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t c = 0; c < a[r].size(); ++c, ++count) sum += std::abs(a[r][c] - b[r][c]);
    return count != 0 ? sum / static_cast<double>(count) : 1e9;
}

// What libjpeg's own quality-60 coding of the picture gives back.
std::vector<std::vector<int>> libjpegAt60(const std::vector<std::vector<int>>& picture) {
    const std::string dir = scratchDirectory("cjpeg");
    std::string pgm = "P5 " + std::to_string(picture[0].size()) + " " + std::to_string(picture.size()) + " 255\n";
    for (const auto& row : picture)
        for (int v : row) pgm += static_cast<char>(v);
    std::ofstream(dir + "/in.pgm", std::ios::binary) << pgm;
    const std::string cmd = "cjpeg -quality 60 -grayscale -outfile " + dir + "/ref.jpg " + dir + "/in.pgm && djpeg -pnm -outfile " +
                            dir + "/ref.pgm " + dir + "/ref.jpg";
    if (std::system(cmd.c_str()) != 0) return {};
    return readPgm(readWholeFile(dir + "/ref.pgm"));
}

struct PrintCase {
    const char* jpeg;      // what the plug-in wrote
    const char* hardcopy;  // the image the print client sent for that box
    bool twelveBit;        // the second job's boxes carry 12 bits in 16; the first job's 8 bits (the 12 >> 4)
    bool detailed;         // dcmpsprt renders the CT box of both jobs all black, so only MR shows a way up
};

}  // namespace

TEST(FilmPrint, EveryImageBoxIsWrittenUprightAsSent) {
    const std::string out = scratchDirectory("print");
    const RunResult r = replay("--save-images --no-window -C " + out + " " + captureFile("print.pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    const PrintCase cases[] = {
        {"print_01.jpg", "print8_PAT0001.dcm", false, false},
        {"print_02.jpg", "print8_PAT0002.dcm", false, true},
        {"print_01_2.jpg", "print12_PAT0001.dcm", true, false},
        {"print_02_2.jpg", "print12_PAT0002.dcm", true, true},
    };
    for (const PrintCase& c : cases) {
        const std::string jpeg = out + "/" + c.jpeg;
        const std::string pgm = scratchDirectory("pgm") + "/image.pgm";
        ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile " + pgm + " " + jpeg).c_str()), 0) << c.jpeg;
        const auto written = readPgm(readWholeFile(pgm));
        const std::vector<int> sent = hardcopySamples(sentPrint(c.hardcopy));
        ASSERT_EQ(written.size(), 64u) << c.jpeg;
        ASSERT_EQ(sent.size(), 64u * 64u) << c.hardcopy;
        // The box as sent, in grey levels: 12 bits stored scale by 4095, the
        // 8-bit job carries the high byte of the same image.
        std::vector<std::vector<int>> upright(64, std::vector<int>(64)), turned = upright;
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 64; ++col) {
                const int v = sent[row * 64 + col];
                upright[row][col] = turned[63 - row][63 - col] = c.twelveBit ? std::min(v, 4095) * 255 / 4095 : v >> 4;
            }
        const auto reference = libjpegAt60(upright);
        ASSERT_EQ(reference.size(), 64u) << "cjpeg/djpeg failed";
        const double error = meanDifference(written, upright), level = meanDifference(reference, upright);
        EXPECT_LE(error, 1.25 * level + 0.5) << c.jpeg << ": libjpeg's quality 60 is off by " << level;
        if (!c.detailed) continue;
        EXPECT_GT(meanDifference(written, turned), 3 * error + 5) << c.jpeg << ": as near to the image turned by 180 degrees";
        int darkest = 255, brightest = 0;
        for (const auto& row : written)
            for (int v : row) {
                darkest = std::min(darkest, v);
                brightest = std::max(brightest, v);
            }
        EXPECT_GT(brightest - darkest, 200) << c.jpeg << ": the box does not span the grey range";
    }
}
