// The start-up floor: a plain libpcap read loop over a capture file, nothing
// done with the frames but counting them.
#include <pcap/pcap.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pcap_read CAPTURE\n");
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* capture = pcap_open_offline(argv[1], error);
    if (capture == nullptr) {
        std::fprintf(stderr, "pcap_read: %s\n", error);
        return 1;
    }
    pcap_pkthdr* header;
    const u_char* data;
    unsigned long frames = 0;
    while (pcap_next_ex(capture, &header, &data) == 1) ++frames;
    pcap_close(capture);
    std::printf("%lu\n", frames);
    return 0;
}
