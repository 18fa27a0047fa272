// XMODEM, XMODEM-1K and YMODEM (batch) models, sending and receiving.
//
// Both are TTransfer models (see transfer/Transfer.h for how to drive them).
// The block format: SOH (128 bytes) or STX (1024 bytes), block number and its
// complement, the data, then an 8-bit sum (the receiver started with NAK) or
// a CRC-16 (the receiver started with 'C'). The receiver answers each block
// with ACK or NAK; EOT ends a file. YMODEM adds block 0 before each file with
// "name NUL size mtime(octal) mode(octal)" and ends the batch with an empty
// block 0; the data blocks after it are 1024 bytes, and the receiver cuts the
// last block's padding at the size from block 0.
//
// Plain XMODEM carries no name or size: a receiver stores what it got under
// the name the owner gives, with the last block's padding (0x1A) kept, as
// every XMODEM receiver does.
//
// A sender sends the size a file had when it was opened: one that grew says
// so in a Note, one that shrank stops with "File \"f\" shrank while sent: it
// ends at N of M bytes." (see ReadAnnounced in transfer/TransferFile.h).
//
// Turnaround: what a sender sends in answer to the receiver (the next block
// after an ACK, the first after 'C', a block again after NAK) leaves
// kSenderTurnaroundMs after the answer came (transfer/Transfer.h says why):
// the owner Ticks at ReleaseDue to send it.
//
// Time-outs: a receiver waits BlockTimeoutMs for a block, then asks again
// (NAK); a sender waits twice that for an answer before it sends again.
// Failures: a block that fails RetryLimit times in a row stops the transfer
// with "Failed after 10 retries at block 57: <last reason>."; the far end's
// cancel (two CAN in a row) with "Cancelled by the far end."; a start
// nobody answers with "No answer from the receiver within 60 s." (sender) or
// "No answer from the sender within 60 s." (receiver).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/Transfer.h"

enum class EXmodemKind {
    Checksum,  // XMODEM, 128-byte blocks; a receiver asks for the 8-bit sum (NAK)
    Crc,       // XMODEM, 128-byte blocks; a receiver asks for CRC-16 ('C'), falls back to the sum
    OneK,      // XMODEM-1K: a sender uses 1024-byte blocks; a receiver as Crc
    Ymodem,    // YMODEM batch: block 0 with name, size, time; 1024-byte blocks; CRC-16
};

const char* XmodemKindName(EXmodemKind kind);

class TXmodemSender : public TTransfer {
  public:
    // Sends every file of source (XMODEM kinds: only the first).
    TXmodemSender(EXmodemKind kind, TTransferSource& source, TTransferLimits limits = {});
    void Start(std::uint32_t now) override;

  protected:
    void OnReceive(std::string_view bytes, std::uint32_t now) override;
    void OnTick(std::uint32_t now) override;

  private:
    enum class EStep { WaitStart, WaitHeaderAck, WaitDataStart, WaitAck, WaitEotAck, WaitEndAck };
    void OnByte(unsigned char c, std::uint32_t now);
    bool NextFile(std::uint32_t now);  // sends block 0 (YMODEM) or the first block
    void SendHeader(std::uint32_t now);
    void SendData(std::uint32_t now);  // the block at FOffset (again)
    void AfterAck(std::uint32_t now);
    void Again(const std::string& reason, std::uint32_t now);
    std::string MakeBlock(std::uint8_t number, std::string data, std::size_t size, char pad) const;

    EXmodemKind FKind;
    TTransferSource& FSource;
    EStep FStep = EStep::WaitStart;
    bool FCrc = true;
    std::size_t FFile = 0;
    bool FFileOpen = false;
    TFileInfo FInfo;
    std::uint64_t FOffset = 0;   // file offset of the block in flight
    std::size_t FBlockSize = 0;  // its data size (before padding)
    std::uint64_t FBlock = 0;    // its number (not wrapped)
    std::uint32_t FRetries = 0;
    std::uint32_t FSince = 0;  // when the last block or start wait began
    std::string FLastReason;
    int FCan = 0;
    bool FEotNakSeen = false;
};

// A YMODEM receiver whose sink asks (EExistingFile::Ask) about a name that
// is taken emits a Question and leaves block 0 unanswered until Answer (the
// sender repeats it, lrzsz's sb every 60 s; the repeats are not answered
// either) or AnswerTimeoutMs: Replace and Rename open the file so and go on;
// Refuse (skip) answers block 0 and receives the file into nothing, since
// YMODEM has no way to refuse a file short of cancelling the batch; no
// answer in time keeps both.
class TXmodemReceiver : public TTransfer {
  public:
    // name: what a plain XMODEM file is stored as (YMODEM takes names from block 0).
    TXmodemReceiver(EXmodemKind kind, TTransferSink& sink, std::string name = "received.bin",
                    TTransferLimits limits = {});
    void Start(std::uint32_t now) override;
    bool Asking() const override { return FAsking; }

  protected:
    void OnReceive(std::string_view bytes, std::uint32_t now) override;
    void OnTick(std::uint32_t now) override;
    void OnFailed(const std::string& why) override;
    void OnAnswer(EExistingFile answer, std::uint32_t now) override;

  private:
    void OnByte(unsigned char c, std::uint32_t now);
    void OnBlock(std::uint32_t now);
    void OnHeaderBlock(const std::string& data, std::uint32_t now);
    // Opens the file of block 0 with `rule` and asks for its data.
    void TakeHeader(const TFileInfo& info, EExistingFile rule, std::uint32_t now);
    void Reject(const std::string& reason, bool purge, std::uint32_t now);
    void Poke(std::uint32_t now);  // 'C' or NAK to (re)start
    bool OpenFile(const TFileInfo& info, EExistingFile rule, std::uint32_t now);
    void CloseFile(bool complete, const std::string& why);

    EXmodemKind FKind;
    TTransferSink& FSink;
    std::string FXName;
    bool FCrc = true;
    bool FStarted = false;     // the first block arrived
    bool FWantHeader = false;  // YMODEM: block 0 comes next
    std::uint8_t FExpect = 1;
    std::uint64_t FBlock = 0;  // unwrapped number of the next block
    std::string FBuf;          // the block being collected, from its SOH/STX
    std::size_t FNeed = 0;     // its full length
    bool FPurge = false;       // dropping bytes until the line is quiet
    std::uint32_t FLastByte = 0;
    std::uint32_t FSince = 0;  // last answer we sent
    std::uint32_t FStartSince = 0;
    std::uint32_t FRetries = 0;
    std::uint32_t FPokes = 0;
    int FCan = 0;
    bool FFileOpen = false;
    bool FDiscard = false;  // a skipped file's data: received, not kept
    bool FAsking = false;   // a Question is open about FAsked
    TFileInfo FAsked;
    std::uint32_t FAskedAt = 0;
    TFileInfo FInfo;
    std::string FStored;
    std::uint64_t FWritten = 0;
};
