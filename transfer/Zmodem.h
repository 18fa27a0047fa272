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
// Flow control on the protocol level, for receivers that cannot take a
// stream:
//   - a receiver whose ZRINIT gives a buffer size N gets frames of at most N
//     bytes: the subpacket that fills it ends with ZCRCW, the sender waits
//     for the ZACK, then starts the next frame with ZDATA;
//   - a window set with SetWindow(W): no more than W bytes go out past the
//     last ZACK; every W/4 bytes a subpacket ends with ZCRCQ to ask for one.
// An acknowledgement that does not come within BlockTimeoutMs sends the data
// again from the last acknowledged position. Without either, silence while
// streaming is normal: an owner whose port takes no data for long (the far
// end went away behind flow control) ends the transfer with Cancel; a line
// that still takes data leads to ZEOF and its time-outs.
//
// SetResume(true) offers each file for crash recovery (ZCRESUM): a receiver
// that kept part of it asks with ZRPOS for the rest only.
//
// Files that change while sent: the size announced in ZFILE is what is sent;
// a file that grew says so in a Note; one that shrank stops the transfer
// with "File \"f\" shrank while sent: it ends at N of M bytes." (see
// ReadAnnounced in transfer/TransferFile.h).
//
// Failures: five CAN (or ZCAN/ZABORT) from the receiver end with "Cancelled
// by the far end."; ZFERR with "The receiver could not write the file."; a
// position asked for again RetryLimit times (at most one counted a second:
// a receiver asks again for pieces of the old stream still on their way), or
// no answer within BlockTimeoutMs that often, with "Failed after 10 retries
// at offset 57344: <reason>."; no ZRINIT within StartTimeoutMs with "No
// answer from the receiver within 60 s.". A receiver that does not answer
// the closing ZFIN after every file was acknowledged ends the run as
// finished, with a Note.
#pragma once

#include <algorithm>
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
constexpr std::uint8_t ZCBIN = 1, ZCRESUM = 3;  // ZFILE's ZF0: binary; resume a partial file

struct THeader {
    std::uint8_t Type = 0;
    std::uint8_t P[4] = {0, 0, 0, 0};  // P[0] = ZP0 (lowest byte of a position) = ZF3
    std::uint32_t Position() const;
    std::uint8_t Flags() const { return P[3]; }  // ZF0
    // ZRINIT's receive buffer size (ZP0, ZP1); 0: the receiver takes a stream.
    std::uint16_t BufferSize() const { return static_cast<std::uint16_t>(P[0] | (P[1] << 8)); }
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
    // The same over bytes, up to the end of the subpacket: `used` is how many
    // were taken (all of them while the result is More).
    EResult Feed(std::string_view bytes, std::size_t& used);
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
    // Bytes that may be on their way past the last ZACK (0: no limit). Set
    // before Start; below 1024 counts as 1024.
    void SetWindow(std::uint32_t bytes) {
        FWindow = bytes == 0 ? 0 : std::max<std::uint32_t>(bytes, 1024);
    }
    // Offer files for crash recovery (ZCRESUM). Set before Start.
    void SetResume(bool resume) { FResume = resume; }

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
    bool WaitingForAck() const;
    void FileDone(std::uint32_t now);
    std::string Bin(const zmodem::THeader& h) const;

    TTransferSource& FSource;
    std::uint32_t FWindow = 0;
    bool FResume = false;
    std::uint16_t FRxBuffer = 0;    // the receiver's buffer size from ZRINIT
    std::uint64_t FAcked = 0;       // the last position the receiver acknowledged
    std::uint64_t FFrameBytes = 0;  // data bytes in the current frame (since ZDATA)
    std::uint64_t FLastAsk = 0;     // where the last ZCRCQ asked for an acknowledgement
    bool FAwaitAck = false;         // a ZCRCW went out; no data until its ZACK
    bool FNewFrame = false;         // the next subpacket needs a ZDATA header first
    std::uint64_t FHighest = 0;     // the end of the data sent so far (re-sent blocks lie below)
    std::uint64_t FFirstPos = 0;    // where the receiver first asked for this file's data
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

// ZMODEM receiver model: answers ZRQINIT with ZRINIT (full streaming unless
// SetBufferSize, CRC-32 offered), takes ZFILE (the name passes
// SafeReceivedName; a file the sink refuses because it exists is skipped
// with ZSKIP), asks for data from the position it has with ZRPOS after any
// bad subpacket or silence, writes the data through the sink, answers ZCRCW
// and ZCRCQ with ZACK, closes the file on a ZEOF at its position and ends on
// ZFIN.
//
// Repeats, as a lossy line brings them: a ZFILE for the open file (our ZRPOS
// was lost) is answered with ZRPOS at the position we have; a ZEOF after the
// file was closed (our ZRINIT was lost) with ZRINIT; a ZEOF at another
// position than ours, more than a second after we asked, with ZRPOS again.
// A ZFILE offered with ZCRESUM continues a "<name>.part" an earlier transfer
// left (TTransferSink::Resume) from its end.
//
// Retries: a bad subpacket counts once per restart of the sender at our
// position (the rest of the old stream still arriving does not count), and
// silence of BlockTimeoutMs always counts. Failures as the other models:
// "Failed after 10 retries at offset N: <reason>." (reasons "bad
// subpacket", "subpacket cut short", "no data"), "Cancelled by the far
// end.", the sink's message (a full disk cancels the sender); the partial
// file stays as "<name>.part".
//
// A sink that asks (EExistingFile::Ask) about a name that is taken (a
// partial file is asked about too, unless the sender asks to resume it)
// gives a Question and leaves the ZFILE unanswered until Answer (lrzsz's sz
// waits 60 s and does not repeat it; a repeat from another sender is not
// answered either; a ZFILE of another file drops the question): Refuse
// skips the file with ZSKIP (a repeat of its ZFILE is not asked about
// again: one within a second crossed the ZSKIP and gets no answer, a later
// one gets ZSKIP again), Replace and Rename open it so; no answer within
// AnswerTimeoutMs skips it.
class TZmodemReceiver : public TTransfer {
  public:
    TZmodemReceiver(TTransferSink& sink, TTransferLimits limits = {});
    void Start(std::uint32_t now) override;
    bool Asking() const override { return FQuestionOpen; }
    // The buffer size ZRINIT gives (0, the default: a stream is fine); the
    // sender then waits for a ZACK after each frame of that many bytes.
    void SetBufferSize(std::uint16_t bytes) { FBufferSize = bytes; }

  protected:
    void OnReceive(std::string_view bytes, std::uint32_t now) override;
    void OnTick(std::uint32_t now) override;
    void OnFailed(const std::string& why) override;
    void OnAnswer(EExistingFile answer, std::uint32_t now) override;

  private:
    enum class EMode { Header, FileInfo, Init, Data };
    // Opens (or resumes) the file of a ZFILE with `rule` and asks for its data.
    void TakeFile(const TFileInfo& info, EExistingFile rule, std::uint32_t now);
    void OnHeader(const zmodem::THeader& h, std::uint32_t now);
    void OnSubpacket(bool good, std::uint32_t now);
    void AskAgain(const std::string& reason, std::uint32_t now, bool counts = false);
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
    bool FRestarted = false;  // a ZDATA at FAskedPos came after we asked
    std::uint16_t FBufferSize = 0;
    std::uint8_t FFileFlags = 0;  // ZF0 of the last ZFILE
    bool FQuestionOpen = false;   // a Question is open about FQuestionFile
    TFileInfo FQuestionFile;
    std::uint32_t FQuestionAt = 0;
    std::string FSkipped;  // the file skipped last (its repeats are not taken up again)
    std::uint32_t FSkippedAt = 0;
};
