// ZMODEM sender and receiver models (TZmodemSender, TZmodemReceiver, below),
// and the frame codec they use.
//
// TZmodemSender is a TTransfer (see transfer/Transfer.h for how to drive it).
// It opens with "rz\r" and ZRQINIT, waits for the receiver's ZRINIT, then
// for each file sends ZFILE (name, size, modification time), streams the
// data from the position the receiver's ZRPOS asks for in subpackets of
// 1024 bytes without waiting per subpacket (ZCRCG, the last ZCRCE), sends
// ZEOF and waits for ZRINIT; a ZRPOS at any time sends the data again from
// there. After the last file: ZFIN, the receiver's ZFIN, then "OO".
// 32-bit CRC frames when the receiver offers them (CANFC32), else 16-bit;
// control bytes are escaped with ZDLE (all of them when the receiver asks
// with ESCCTL). The stream is fed through Tick: the sender adds data while
// PendingOutput() is below 16 KiB, so an owner that takes output only when
// it has room paces it.
//
// Failures: five CAN (or ZCAN/ZABORT) from the receiver end with "Cancelled
// by the far end."; a position asked for again RetryLimit times, or no
// answer within BlockTimeoutMs that often, with "Failed after 10 retries at
// offset 57344: <reason>."; no ZRINIT within StartTimeoutMs with "No answer
// from the receiver within 60 s.".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/Transfer.h"

namespace zmodem {

enum EFrame : std::uint8_t {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};
constexpr char ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
constexpr char ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
constexpr std::uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20, ESCCTL = 0x40;

struct THeader {
    std::uint8_t Type = 0;
    std::uint8_t P[4] = {0, 0, 0, 0};  // P[0] = ZP0 (lowest byte of a position) = ZF3
    std::uint32_t Position() const;
    std::uint8_t Flags() const { return P[3]; }  // ZF0
};
THeader PositionHeader(std::uint8_t type, std::uint32_t pos);

std::string HexHeader(const THeader& h);
std::string BinaryHeader(const THeader& h, bool crc32, bool escapeAll);
std::string Subpacket(std::string_view data, char end, bool crc32, bool escapeAll);
void Escape(std::string_view in, std::string& out, bool escapeAll, char& last);

// Reads headers (hex, binary 16 and 32) out of a received stream; anything
// else is skipped. Counts CAN in a row (five: the far end cancelled).
class THeaderReader {
  public:
    // Returns true when byte c completed a header with a good CRC (in h).
    bool Feed(unsigned char c, THeader& h);
    bool Cancelled() const { return FCans >= 5; }
    // The last header was binary with CRC-32 (a data subpacket after it has CRC-32 too).
    bool Crc32() const { return FBin32 && FLastBinary; }

  private:
    enum class EState { Seek, Pad, Zdle, Hex, Bin };
    bool FLastBinary = false;
    EState FState = EState::Seek;
    bool FBin32 = false;
    bool FEscape = false;
    int FCans = 0;
    std::string FBuf;
};

// Reads one data subpacket: unescapes, finds the frame end (ZCRCE, ZCRCG,
// ZCRCQ, ZCRCW) and checks the CRC. At most 8192 data bytes.
class TSubpacketReader {
  public:
    enum class EResult { More, Good, Bad };
    void Begin(bool crc32);
    EResult Feed(unsigned char c);
    const std::string& Data() const { return FData; }
    char End() const { return FEnd; }
    bool Cancelled() const { return FCans >= 5; }
    bool Crc32Mode() const { return FCrc32; }

  private:
    bool FCrc32 = false;
    bool FEscape = false;
    char FEnd = 0;
    int FCans = 0;
    std::string FData;
    std::string FCrc;
};

}  // namespace zmodem

class TZmodemSender : public TTransfer {
  public:
    TZmodemSender(TTransferSource& source, TTransferLimits limits = {});
    void Start(std::uint32_t now) override;

  protected:
    void OnReceive(std::string_view bytes, std::uint32_t now) override;
    void OnTick(std::uint32_t now) override;

  private:
    enum class EStep { WaitInit, WaitPos, Streaming, WaitEofAnswer, WaitFin };
    void OnHeader(const zmodem::THeader& h, std::uint32_t now);
    void NextFile(std::uint32_t now);
    void SendFileHeader(std::uint32_t now);
    void StartData(std::uint32_t pos, std::uint32_t now);
    void Stream(std::uint32_t now);
    void Again(const std::string& reason, std::uint32_t now);
    std::string Bin(const zmodem::THeader& h) const;

    TTransferSource& FSource;
    zmodem::THeaderReader FReader;
    EStep FStep = EStep::WaitInit;
    bool FCrc32 = false;
    bool FEscapeAll = false;
    std::size_t FFile = 0;
    TFileInfo FInfo;
    std::uint64_t FOffset = 0;
    std::uint64_t FLastPos = UINT64_MAX;  // the last position a ZRPOS asked for
    std::uint32_t FRetries = 0;
    std::uint32_t FSince = 0;
    std::uint32_t FStartAt = 0;
    std::uint32_t FRestartAt = 0;  // when the data last went back to FLastPos
};

// ZMODEM receiver model: answers ZRQINIT with ZRINIT (full streaming, CRC-32
// offered), takes ZFILE (the name passes SafeReceivedName; a file the sink
// refuses because it exists is skipped with ZSKIP), asks for data from the
// position it has with ZRPOS after any bad subpacket or silence, writes the
// data through the sink, closes the file on a ZEOF at its position and ends
// on ZFIN. Failures as the other models: "Failed after 10 retries at offset
// N: <reason>.", "Cancelled by the far end.", the sink's message (a full
// disk cancels the sender); the partial file stays as "<name>.part".
class TZmodemReceiver : public TTransfer {
  public:
    TZmodemReceiver(TTransferSink& sink, TTransferLimits limits = {});
    void Start(std::uint32_t now) override;

  protected:
    void OnReceive(std::string_view bytes, std::uint32_t now) override;
    void OnTick(std::uint32_t now) override;
    void OnFailed(const std::string& why) override;

  private:
    enum class EMode { Header, FileInfo, Init, Data };
    void OnHeader(const zmodem::THeader& h, std::uint32_t now);
    void OnSubpacket(bool good, std::uint32_t now);
    void AskAgain(const std::string& reason, std::uint32_t now);
    void SendInit();
    void CloseFile(bool complete, const std::string& why);

    TTransferSink& FSink;
    zmodem::THeaderReader FReader;
    zmodem::TSubpacketReader FPacket;
    EMode FMode = EMode::Header;
    bool FStarted = false;
    bool FFileOpen = false;
    TFileInfo FInfo;
    std::string FStored;
    std::uint64_t FOffset = 0;
    std::uint32_t FRetries = 0;
    std::uint32_t FSince = 0;
    std::uint32_t FStartAt = 0;
    std::uint64_t FAskedPos = UINT64_MAX;  // where our last ZRPOS asked for data
    std::uint32_t FAskedAt = 0;
};
