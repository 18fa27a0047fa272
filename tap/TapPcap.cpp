/*
 * Turns the tap's bursts and notes into pcapng packets with an RTAC serial header. Each block is
 * built complete in a string, so both consumers below share the same encoders. One writes every
 * block to an open file as it comes; the other keeps blocks in memory up to a byte limit and
 * writes them out on request. Either way the header blocks must come first in the file, since
 * packets refer to the interface they declare.
 */
#include "tap/TapPcap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "terminal/WriteOpen.h"

namespace {

// pcapng blocks are written in the machine's byte order (the section header's
// magic tells readers which); the RTAC header inside a packet is big-endian.
template <typename T>
void Le(std::string& out, T v) {
    // The width of T is the width of the field, so callers name T wherever a literal's own type
    // would give the wrong size.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void Be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
// Counts from the start of the string, so this aligns within a block only because a body begins 8
// bytes into it.
void Pad(std::string& out) {
    while (out.size() % 4) out += '\0';
}
void Option(std::string& out, std::uint16_t code, std::string_view value) {
    // The length is that of the value without its padding. Code 0 with an empty value yields four
    // zero bytes, which end an option list.
    Le<std::uint16_t>(out, code);
    Le<std::uint16_t>(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    Pad(out);
}
// A whole block: type, length, body, length.
std::string Block(std::uint32_t type, const std::string& body) {
    std::string out;
    // 12 is the type plus the two lengths. The body must already be a multiple of 4: a 5-byte
    // burst makes 17 bytes of data, padded to 20, and with 20 fixed bytes, 8 of flags and 4 of end
    // mark a block of 64.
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

std::string TapPcap::HeaderBlocks(std::string_view application, std::string_view interfaceName) {
    std::string shb;
    Le<std::uint32_t>(shb, 0x1A2B3C4D);  // byte-order magic
    Le<std::uint16_t>(shb, 1);           // version 1.0
    Le<std::uint16_t>(shb, 0);
    // Packets are appended later, so the total is unknown here.
    Le<std::int64_t>(shb, -1);    // section length not given
    Option(shb, 4, application);  // shb_userappl
    Option(shb, 0, {});
    std::string idb;
    Le<std::uint16_t>(idb, kLinkTypeRtacSerial);
    Le<std::uint16_t>(idb, 0);
    Le<std::uint32_t>(idb, 0);                    // no snapshot limit
    Option(idb, 2, interfaceName);                // if_name
    Option(idb, 9, std::string_view("\x06", 1));  // if_tsresol: microseconds
    Option(idb, 0, {});
    return Block(0x0A0D0D0A, shb) + Block(1, idb);
}

namespace {

// flags: the enhanced packet block's direction (1 inbound, 2 outbound; 0 none).
std::string PacketBlock(std::uint64_t us, std::uint8_t event, const TTapLines& lines,
                        std::string_view payload, std::uint32_t flags) {
    std::string data;
    // The RTAC header splits the time into seconds and microseconds: 1700000000250000 becomes
    // 1700000000 and 250000. The block around it carries the same time as the two halves of one
    // 64-bit count.
    Be32(data, static_cast<std::uint32_t>(us / 1000000));
    Be32(data, static_cast<std::uint32_t>(us % 1000000));
    data += static_cast<char>(event);
    data += static_cast<char>(TapPcap::LineBits(lines));
    data += std::string(2, '\0');
    data.append(payload);
    std::string epb;
    epb.reserve(data.size() + 40);
    Le<std::uint32_t>(epb, 0);  // interface
    Le<std::uint32_t>(epb, static_cast<std::uint32_t>(us >> 32));
    Le<std::uint32_t>(epb, static_cast<std::uint32_t>(us & 0xFFFFFFFFu));
    // Captured and original length are equal as nothing is cut. Both are taken before padding, so
    // readers can tell payload from filler.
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
    return Block(6, epb);
}

std::uint32_t DirFlags(TTapDir dir) {
    return dir == TTapDir::AtoB ? 1u : 2u;
}

std::runtime_error WriteError(const std::string& path, const std::string& reason) {
    return std::runtime_error("Cannot write the capture file " + path + ": " + reason);
}

}  // namespace

std::string TapPcap::BurstBlock(const TTapBurst& b) {
    const bool fromA = b.Dir == TTapDir::AtoB;
    // Direction is seen from side A: bytes A received are Rx and inbound, bytes going to A are Tx
    // and outbound.
    return PacketBlock(b.StartUs, fromA ? kDataRx : kDataTx, b.Lines, b.Bytes, DirFlags(b.Dir));
}

// Empty for notes that have no packet form (Gone, Back, Settings, Info); callers must skip those.
// A loss is marked at its place, but the number of lost bytes is not stored.
std::string TapPcap::NoteBlock(const TTapNote& n) {
    using K = TTapNote::TKind;
    switch (n.Kind) {
        case K::Lines:
            return PacketBlock(n.TimeUs, kStatusChange, n.Lines, {}, 0);
        case K::Gap:
        case K::RxGap:
            return PacketBlock(n.TimeUs, kDataLost, n.Lines, {}, DirFlags(n.Dir));
        case K::Break:
            return PacketBlock(n.TimeUs, kBreak, n.Lines, {}, DirFlags(n.Dir));
        default:
            return {};
    }
}

// ---------------------------------------------------------------- to a file as it runs

TTapPcapWriter::TTapPcapWriter(const std::string& path, const std::string& interfaceName)
    : FPath(path) {
    const TWriteOpen w = OpenFileForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (w.Fd < 0) throw WriteError(path, w.Reason);
    FFile = fdopen(w.Fd, "wb");
    if (!FFile) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(w.Fd);
        throw WriteError(path, std::strerror(err));
    }
    Put(TapPcap::HeaderBlocks("kavlin-cli tap", interfaceName));
}

TTapPcapWriter::~TTapPcapWriter() {
    if (FFile) std::fclose(FFile);
}

void TTapPcapWriter::Burst(const TTapBurst& b) {
    Put(TapPcap::BurstBlock(b));
    ++FPackets;
}

void TTapPcapWriter::Note(const TTapNote& n) {
    const std::string block = TapPcap::NoteBlock(n);
    if (block.empty()) return;
    // Counted only after Put returns, so a failed write adds no packet.
    Put(block);
    ++FPackets;
}

// Flushes after each block, so the file can be read while the tap runs.
void TTapPcapWriter::Put(const std::string& block) {
    if (std::fwrite(block.data(), 1, block.size(), FFile) != block.size() ||
        std::fflush(FFile) != 0) {
        throw WriteError(FPath, std::strerror(errno));
    }
}

// ---------------------------------------------------------------- kept, saved on request

void TTapCapture::Burst(const TTapBurst& b) {
    Keep(TapPcap::BurstBlock(b));
}

void TTapCapture::Note(const TTapNote& n) {
    std::string block = TapPcap::NoteBlock(n);
    if (!block.empty()) Keep(std::move(block));
}

void TTapCapture::Keep(std::string block) {
    FBytes += block.size();
    FBlocks.push_back(std::move(block));
    // Drops whole blocks, oldest first: with a limit of 100, three blocks of 40 leave the last
    // two. The newest stays even when it alone exceeds the limit.
    while (FBytes > FLimit && FBlocks.size() > 1) {
        FBytes -= FBlocks.front().size();
        FBlocks.pop_front();
        ++FDropped;
    }
}

void TTapCapture::Clear() {
    FBlocks.clear();
    FBytes = 0;
    FDropped = 0;
}

// The header is made here and not kept among the blocks, so dropping old ones never loses it. The
// blocks stay, and a later Save writes them again.
void TTapCapture::Save(const std::string& path, const std::string& interfaceName) const {
    const TWriteOpen w = OpenFileForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (w.Fd < 0) throw WriteError(path, w.Reason);
    const auto put = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            // write may take only part of the bytes, so the rest is offered again.
            const ssize_t n = ::write(w.Fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    bool ok = put(TapPcap::HeaderBlocks("Kavlin", interfaceName));
    for (std::size_t i = 0; ok && i < FBlocks.size(); ++i) ok = put(FBlocks[i]);
    const int err = ok ? 0 : errno;
    // Close can report a write error that came late; it counts only if all went well before. EIO
    // stands in when a write took nothing and left errno at 0.
    if (::close(w.Fd) != 0 && ok) throw WriteError(path, std::strerror(errno));
    if (!ok) throw WriteError(path, std::strerror(err ? err : EIO));
}
