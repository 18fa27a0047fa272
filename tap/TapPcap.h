// TTapPcapWriter: a tap's timeline as a pcapng file Wireshark and tshark open.
//
// Link type 250, LINKTYPE_RTAC_SERIAL (Wireshark's "RTAC Serial" dissector,
// rtacser): every packet starts with a 12-byte header, all big-endian:
//
//   offset 0  u32  seconds        of the packet's time (since the Unix epoch)
//   offset 4  u32  microseconds   within that second
//   offset 8  u8   event type     0x00 STATUS_CHANGE, 0x01 DATA_TX_START,
//                                 0x02 DATA_RX_START, 0x05 CAPTURE_DATA_LOST, ...
//   offset 9  u8   control lines  0x01 CTS, 0x02 DCD, 0x04 DSR, 0x08 RTS,
//                                 0x10 DTR, 0x20 RING (0x40 MBOK unused)
//   offset 10 u16  footer         0 here
//
// followed by the line's bytes. The link type carries the direction through
// its event type, seen from side A (the device's port): bytes from the device
// are received there (DATA_RX_START, "A>"), bytes from the host are sent to
// the device (DATA_TX_START, "<B"). The enhanced packet block's direction flag
// says the same (inbound for A>, outbound for <B) for tools that read it. The
// control lines are side A's (its inputs CTS, DSR, DCD, RING and the outputs
// RTS, DTR the tap sets on it).
//
// One packet per burst (a piece of a long burst is a packet of its own, at
// its own start time). Notes become packets without payload: a line change
// STATUS_CHANGE, bytes not passed on CAPTURE_DATA_LOST, a break received
// SERIAL_BREAK_EVENT (with its direction). Everything else in a note stays in
// the text timeline.
//
// Written by hand: libpcap writes only the older pcap format with one
// direction-less packet header; pcapng is a few fixed blocks. Two ways to
// write: TTapPcapWriter flushes each packet to its file at once (kavlin-cli
// tap --pcap: a run stopped by Ctrl+C leaves a complete file); TTapCapture
// keeps the packets in memory and writes them on request (the window's "Save
// capture..."). Files are opened as terminal/WriteOpen.h says (another
// user's link in a shared folder is not followed). Failures throw
// std::runtime_error("Cannot write the capture file PATH: reason").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

#include "tap/TapTimeline.h"

inline constexpr std::uint16_t kLinkTypeRtacSerial = 250;

namespace TapPcap {
inline constexpr std::uint8_t kStatusChange = 0x00;
inline constexpr std::uint8_t kDataTx = 0x01;  // <B: the host sends to the device
inline constexpr std::uint8_t kDataRx = 0x02;  // A>: the device sends to the host
inline constexpr std::uint8_t kDataLost = 0x05;
inline constexpr std::uint8_t kBreak = 0x09;  // SERIAL_BREAK_EVENT
// The control-line byte of lines.
std::uint8_t LineBits(const TTapLines& lines);
// The section header and interface blocks that open a file.
std::string HeaderBlocks(std::string_view application, std::string_view interfaceName);
// The packet block of a burst; of a note ("" for a note that has none).
std::string BurstBlock(const TTapBurst& burst);
std::string NoteBlock(const TTapNote& note);
}  // namespace TapPcap

class TTapPcapWriter {
  public:
    // Creates (or empties) the file and writes the section and interface
    // headers; interfaceName names the tap in Wireshark ("A <-> B").
    TTapPcapWriter(const std::string& path, const std::string& interfaceName);
    ~TTapPcapWriter();
    TTapPcapWriter(const TTapPcapWriter&) = delete;
    TTapPcapWriter& operator=(const TTapPcapWriter&) = delete;

    void Burst(const TTapBurst& burst);
    void Note(const TTapNote& note);  // ignored unless Lines or Gap/RxGap
    std::uint64_t Packets() const { return FPackets; }

  private:
    void Put(const std::string& block);

    std::string FPath;
    std::FILE* FFile = nullptr;
    std::uint64_t FPackets = 0;
};

// The packets of a running tap kept for a later save: every burst and note
// since Clear, up to limit bytes of packets; past it the oldest go (counted
// in Dropped()), so the newest stay.
class TTapCapture {
  public:
    static constexpr std::size_t kDefaultLimit = std::size_t{64} << 20;
    explicit TTapCapture(std::size_t limit = kDefaultLimit) : FLimit(limit) {}

    void Burst(const TTapBurst& burst);
    void Note(const TTapNote& note);  // kept when it has a packet (see the top)
    void Clear();

    std::size_t Packets() const { return FBlocks.size(); }
    std::uint64_t Dropped() const { return FDropped; }
    // Writes the file (created or emptied): the header and every packet held.
    void Save(const std::string& path, const std::string& interfaceName) const;

  private:
    void Keep(std::string block);

    std::size_t FLimit;
    std::deque<std::string> FBlocks;
    std::size_t FBytes = 0;
    std::uint64_t FDropped = 0;
};
