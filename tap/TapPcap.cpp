#include "tap/TapPcap.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// pcapng blocks are written in the machine's byte order (the section header's
// magic tells readers which); the RTAC header inside a packet is big-endian.
template <typename T>
void Le(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void Be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void Pad(std::string& out) {
    while (out.size() % 4) out += '\0';
}
void Option(std::string& out, std::uint16_t code, std::string_view value) {
    Le<std::uint16_t>(out, code);
    Le<std::uint16_t>(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    Pad(out);
}
// A whole block: type, length, body, length.
std::string Block(std::uint32_t type, const std::string& body) {
    std::string out;
    const auto len = static_cast<std::uint32_t>(12 + body.size());
    Le(out, type);
    Le(out, len);
    out += body;
    Le(out, len);
    return out;
}

}  // namespace

std::uint8_t TapPcap::LineBits(const TTapLines& l) {
    return static_cast<std::uint8_t>((l.CTS ? 0x01 : 0) | (l.DCD ? 0x02 : 0) | (l.DSR ? 0x04 : 0) |
                                     (l.RTS ? 0x08 : 0) | (l.DTR ? 0x10 : 0) | (l.Ring ? 0x20 : 0));
}

TTapPcapWriter::TTapPcapWriter(const std::string& path, const std::string& interfaceName)
    : FPath(path) {
    FFile = std::fopen(path.c_str(), "wb");
    if (!FFile) {
        throw std::runtime_error("Cannot write the capture file " + path + ": " +
                                 std::strerror(errno));
    }
    std::string shb;
    Le<std::uint32_t>(shb, 0x1A2B3C4D);  // byte-order magic
    Le<std::uint16_t>(shb, 1);           // version 1.0
    Le<std::uint16_t>(shb, 0);
    Le<std::int64_t>(shb, -1);         // section length not given
    Option(shb, 4, "kavlin-cli tap");  // shb_userappl
    Option(shb, 0, {});
    std::string idb;
    Le<std::uint16_t>(idb, kLinkTypeRtacSerial);
    Le<std::uint16_t>(idb, 0);
    Le<std::uint32_t>(idb, 0);                    // no snapshot limit
    Option(idb, 2, interfaceName);                // if_name
    Option(idb, 9, std::string_view("\x06", 1));  // if_tsresol: microseconds
    Option(idb, 0, {});
    Put(Block(0x0A0D0D0A, shb) + Block(1, idb));
}

TTapPcapWriter::~TTapPcapWriter() {
    if (FFile) std::fclose(FFile);
}

void TTapPcapWriter::Burst(const TTapBurst& b) {
    const bool fromA = b.Dir == TTapDir::AtoB;
    Packet(b.StartUs, fromA ? TapPcap::kDataRx : TapPcap::kDataTx, b.Lines, b.Bytes,
           fromA ? 1u : 2u);
}

void TTapPcapWriter::Note(const TTapNote& n) {
    using K = TTapNote::TKind;
    if (n.Kind == K::Lines) {
        Packet(n.TimeUs, TapPcap::kStatusChange, n.Lines, {}, 0);
    } else if (n.Kind == K::Gap || n.Kind == K::RxGap) {
        Packet(n.TimeUs, TapPcap::kDataLost, n.Lines, {}, n.Dir == TTapDir::AtoB ? 1u : 2u);
    }
}

void TTapPcapWriter::Packet(std::uint64_t us, std::uint8_t event, const TTapLines& lines,
                            std::string_view payload, std::uint32_t flags) {
    std::string data;
    Be32(data, static_cast<std::uint32_t>(us / 1000000));
    Be32(data, static_cast<std::uint32_t>(us % 1000000));
    data += static_cast<char>(event);
    data += static_cast<char>(TapPcap::LineBits(lines));
    data += std::string(2, '\0');
    data.append(payload);
    std::string epb;
    Le<std::uint32_t>(epb, 0);  // interface
    Le<std::uint32_t>(epb, static_cast<std::uint32_t>(us >> 32));
    Le<std::uint32_t>(epb, static_cast<std::uint32_t>(us & 0xFFFFFFFFu));
    Le<std::uint32_t>(epb, static_cast<std::uint32_t>(data.size()));
    Le<std::uint32_t>(epb, static_cast<std::uint32_t>(data.size()));
    epb += data;
    Pad(epb);
    if (flags) {
        Le<std::uint16_t>(epb, 2);  // epb_flags: bits 0-1 the direction
        Le<std::uint16_t>(epb, 4);
        Le<std::uint32_t>(epb, flags);
    }
    Le<std::uint16_t>(epb, 0);
    Le<std::uint16_t>(epb, 0);
    Put(Block(6, epb));
    ++FPackets;
}

void TTapPcapWriter::Put(const std::string& block) {
    if (std::fwrite(block.data(), 1, block.size(), FFile) != block.size() ||
        std::fflush(FFile) != 0) {
        throw std::runtime_error("Cannot write the capture file " + FPath + ": " +
                                 std::strerror(errno));
    }
}
