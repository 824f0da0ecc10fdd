// Hostile captures for the replay host: real captures changed deterministically
// from a seed (flipped bits, cut frames, dropped, doubled and reordered
// segments, PDU, item, PDV and element lengths set to the values that break
// parsers), and captures synthesized with very many tiny pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

typedef std::vector<uint8_t> Bytes;

struct Frame {
    int64_t seconds = 0;
    int32_t micros = 0;
    uint32_t wireLength = 0;  // the pcap "len"; the bytes held are the "caplen"
    Bytes bytes;
};

struct Capture {
    int linkType = 1;  // Ethernet
    std::vector<Frame> frames;
};

bool readCapture(const std::string& path, Capture& out, std::string& error);
bool writeCapture(const std::string& path, const Capture& capture, std::string& error);

// Applies one to three mutations chosen by seed; the same seed and input give
// the same output. what receives a short description of each mutation.
void mutate(Capture& capture, uint64_t seed, std::string& what);

// One fault of a real network at a payload segment chosen by seed. The
// plug-in recovers from the first three: the same stores are recorded and
// saved; a dropped segment costs at most the message it was part of.
enum class TcpFault { Duplicate, Reorder, Split, Drop };
void injectTcpFault(Capture& capture, TcpFault fault, uint64_t seed, std::string& what);

// Synthesized conversations on 127.0.0.1 (client port 40000 to server port
// 104 + offset): an A-ASSOCIATE-RQ and -AC for CT image storage in implicit VR
// little endian, then one of these, then FIN both ways.
enum class Synth {
    OneByteSegments,  // a C-STORE of a data set of about count bytes, sent one byte per TCP segment
    TinyPdvs,         // a data set sent as count PDVs of one byte each
    TinyPdus,         // count P-DATA-TF PDUs of one one-byte PDV each, packed into full segments
    TinyElements,     // a data set of count elements with empty values
    DeepNesting,      // sequences nested count deep
    HugeElement,      // element lengths of 0xFFFFFFFF-like sizes in command and data set
    // count connections from client endpoints of their own, each an
    // A-ASSOCIATE-RQ and a segment behind a hole, ended by the client's RST
    ResetConnections,
    // The findings below are on 127.0.0.1:21500; each ends in genuine
    // associations (RQ, AC, a C-STORE, release, FIN) from 127.0.0.1:21502 on.
    SpoofedHeaders,           // count P-DATA-TF headers (04 00 00 00 FF FF) from count addresses, then a store
    SpoofedAssociates,        // count A-ASSOCIATE-RQs from count addresses, never closed, then a store
    SameUidTwice,             // three stores of one SOP Instance UID: one data set, another, the first again
    ForgedText,               // escape sequences in AE titles; a NUL in a VR, CR LF and escapes in values
    UnfinishedThenAssociate,  // a data set cut off before its last PDV, then an A-ASSOCIATE-RQ on the connection
    CaseTitles,               // calling titles MODALITY, modality and one ending in a GBK lead byte, in one second
    EmptyPdus,                // count empty P-DATA-TF PDUs (04 00 00 00 00 00), then a store
    // A store whose pixel data end in a hidden P-DATA-TF pair (a C-STORE of
    // 6.6.6, patient EVIL^FORGED; count bit 1 clear) or an A-ASSOCIATE-RQ
    // from FORGED for explicit VR big endian (bit 1 set); the client forces a
    // hole in the PDU that carries them (bit 0 clear: behind its header; set:
    // its header in the hole) with 2,049 one-byte segments beyond it, then
    // sends the hole and the rest; the answer, then a second store (1.2.4,
    // ROE^RICHARD) and its answer. Bit 2 set: a C-ECHO-RQ before the store,
    // which the server answers before the hole. The server acknowledges each
    // segment of the client, never past the hole before it has come.
    HiddenPdus,
    // What the receiving TCP does not take, inside one genuine association
    // on 127.0.0.1:21502 with its handshake and the server's ACKs (window
    // 65,535, no scaling): two stores (1.2.3 DOE^JANE, 1.2.4 ROE^RICHARD),
    // release, FIN both ways; each forgery comes between the stores.
    SynAhead,         // a SYN 2^30 ahead
    SynBehind,        // a SYN just below the next byte, then a forged store (6.6.6) in the space it reopens
    AheadOfWindow,    // the second data set's last segment forged (name EVIL^EVE) beyond the window
    BadChecksum,      // the same inside the window with a wrong checksum; every genuine segment's is right
    UrgentByte,       // one byte sent urgent inside the second data set
    ClosesOutOfWindow,  // a RST 2^31 away and a FIN beyond the window
    // count spoofed P-DATA-TF headers from as many addresses between the stores
    FloodBetweenStores,
    // count streams from as many addresses, each a first byte and then 200
    // one-byte segments each behind a hole of its own
    TinyHeldSegments,
    // count SYNs from 10.x.y.z:60000, the association's SYN after a tenth of
    // them, its request in two segments, the second first
    PendingSynFlood,
};
// segment: the TCP payload size the conversation is cut into (EmptyPdus only; 0: 16,200).
Capture synthesize(Synth kind, uint32_t count, uint32_t segment = 0);

}  // namespace hostile
