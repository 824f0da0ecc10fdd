// The report says how every store and association ended: refused images
// apart and captioned with their status, unanswered requests and unfinished
// associations in the trouble list, and saved images rendered only within
// bounds (the hostile_image capture's images promise 65535 × 65535 pixels
// in 1 KiB).
#include "run_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Under a 2 GB address space the four huge images and the short one are
// refused in their captions, one line each, the text report without pixels
// is no fault, and the page is written: the run succeeds. The sanitizers
// reserve terabytes of shadow memory, so there the limit is left off.
TEST(ReportStatus, ImagesThatPromiseMoreThanTheyHoldAreNotRendered) {
    const std::string limit = TRAWLEX_SANITIZED ? "" : "prlimit --as=2000000000 ";
    const RunResult r = runShell(limit + "$REPLAY --clock capture --save-images -C out --no-window "
                                 "--report html " + captureFile("hostile_image.pcap") +
                                 "; echo \"host: $?\" >&2; cat html/index.html");
    EXPECT_NE(r.err.find("host: 0"), std::string::npos) << r.err;
    EXPECT_EQ(occurrences(r.err, ": not rendered: 65535 × 65535 pixels: more than the 67108864 pixels of the budget\n"), 4u)
        << r.err;
    EXPECT_NE(r.err.find("27.5.dcm: not rendered: its pixel data hold 1024 bytes of the 131072 that 256 × 256 × 1 "
                         "frames of 16 bits promise\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(occurrences(r.err, "\n"), 6u) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos);
    EXPECT_EQ(occurrences(r.out, "<div>not rendered: "), 5u);
    EXPECT_NE(r.out.find("<figure class=\"noimage\"><div>no pixel data: not an image</div>"), std::string::npos);
    EXPECT_EQ(r.out.find("<img src="), std::string::npos);
}

// The refused C-STORE of failures.pcap: its image apart from the stored ones,
// with the status in its caption.
TEST(ReportStatus, ARefusedImageIsShownAsRefused) {
    const RunResult r = runShell("$REPLAY --clock capture --save-images -C out --no-window --report html " +
                                 captureFile("failures.pcap") + " >/dev/null; cat html/index.html");
    const size_t refused = r.out.find("<h3 class=\"bad\">Refused by the store");
    ASSERT_NE(refused, std::string::npos) << r.out;
    const size_t caption = r.out.find("refused 0xA700 Refused: OutOfResources", refused);
    EXPECT_NE(caption, std::string::npos);
    EXPECT_EQ(r.out.find("<h3>Saved images</h3>"), std::string::npos) << "nothing of failures.pcap was stored";
}

// A capture that ends after a C-STORE-RQ, before its answer and the release:
// the association is unfinished, its request unanswered, and both count as
// trouble on the page.
TEST(ReportStatus, AnUnansweredRequestLeavesTheAssociationUnfinished) {
    const RunResult r = runShell("tcpdump -r " + captureFile("store_two.pcap") +
                                 " -c 11 -w cut.pcap 2>/dev/null; $REPLAY --clock capture --no-window --summary "
                                 "--report html cut.pcap; cat html/index.html");
    EXPECT_NE(r.out.find("  unfinished\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Unanswered 1 request: C-STORE-RQ #1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Totals: 1 association (1 unfinished), 1 message"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<p class=\"bad\">1 request never answered</p>"), std::string::npos);
    EXPECT_NE(r.out.find("<td class=\"bad\">unfinished</td>"), std::string::npos);
}

}  // namespace

// The long and the many in few words: a C-GET's role selections counted,
// spans of a day in hours, an abort's source in words, each capture of a run
// named in the records and on the page.
TEST(ReportStatus, LongListsAndSpansInFewWords) {
    const RunResult r = runShell(
        "R=" + std::string(TRAWLEX_BIN_DIR) + "/trawlex-report; "
        "$REPLAY --clock capture --no-window --report get " + captureFile("get.pcap") + " && cat get/index.html; "
        "$REPLAY --clock capture --window abort.txt --summary " + captureFile("abort.pcap") + " | grep Aborted; "
        "n=$(grep -n '^\\[' abort.txt | tail -1 | cut -d: -f1); "
        "sed \"${n}s/^\\[2026-12-22 16:27:04\\]/[2026-12-23 17:32:10]/\" abort.txt >day.txt && $R day.txt | grep Span; "
        "$REPLAY --clock capture --no-window --json two.jsonl --report two " + captureFile("echo.pcap") + " " +
        captureFile("store_two.pcap") + " && grep -c '\"capture\":\"" + captureFile("store_two.pcap") +
        "\"' two.jsonl && grep -c '<td class=\"uid\">store_two.pcap</td>' two/index.html");
    EXPECT_NE(r.out.find("<summary>role selection for 120 classes</summary>"), std::string::npos);
    EXPECT_NE(r.out.find("  Aborted    sent by the requester, by the service user\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Span       25 h 05 min 06 s (times to the second)\n"), std::string::npos) << r.out;
    // store_two's 8 records and its row on the page name its capture.
    EXPECT_NE(r.out.find("(times to the second)\n8\n1\n"), std::string::npos) << r.out;
}

// A print_01.jpg an earlier run left in the directory is not this run's: the
// plug-in numbers around it, and the records and the page follow its names.
TEST(ReportStatus, OnlyThisRunsFilesAreShown) {
    const RunResult r = runShell("mkdir out && echo earlier >out/print_01.jpg && $REPLAY --clock capture --save-images "
                                 "-C out --no-window --json r.jsonl --report html " + captureFile("print.pcap") +
                                 " && grep -o '\"files\":\\[\"[^]]*\\]' r.jsonl && grep -c 'print_01.jpg' html/index.html");
    EXPECT_EQ(r.out, "\"files\":[\"print_01_2.jpg\"]\n\"files\":[\"print_02.jpg\"]\n\"files\":[\"print_01_3.jpg\"]\n"
                     "\"files\":[\"print_02_2.jpg\"]\n0\n")
        << r.err;
}

// A server killed with the request unread: the capture's RST ends the
// association, which is reset, counted so and among those in trouble.
TEST(ReportStatus, AResetConnectionEndsItsAssociation) {
    const RunResult r = runShell("$REPLAY --clock capture --no-window --summary --json r.jsonl --report html " +
                                 captureFile("killed_server.pcap") + " && grep -c '\"event\":\"reset\"' r.jsonl && "
                                 "grep -c '<td class=\"bad\">reset by acceptor</td>' html/index.html");
    EXPECT_NE(r.out.find("  1976.407 ms  reset by acceptor\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Totals: 1 association (1 reset), 0 messages\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1\n1\n"), std::string::npos) << r.out;
}

// The peer's Error Comment beside the status, in the summary and in the
// refused image's caption (failures.pcap's refusal given one as a store
// would, in the account's own line shape).
TEST(ReportStatus, TheErrorCommentStandsBesideTheStatus) {
    const RunResult r = runShell(
        "$REPLAY --clock capture --save-images -C out --window window.txt " + captureFile("failures.pcap") +
        " >/dev/null && sed '0,/^(0000,0900),US,2,Status\\t42752 $/s//&\\n(0000,0902),LO,16,ErrorComment\\t\"Out of "
        "resources\"/' window.txt >commented.txt && " + std::string(TRAWLEX_BIN_DIR) +
        "/trawlex-report --summary --files out --report html commented.txt && cat html/index.html");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  Failures   C-STORE         0xA700  Refused: OutOfResources ×1 (\"Out of resources\")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("refused 0xA700 Refused: OutOfResources: Out of resources</span>"), std::string::npos);
}
