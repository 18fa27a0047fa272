/*
 * Runs both ends of XMODEM and YMODEM as state machines driven by received bytes and clock ticks.
 * The sender waits for the receiver's 'C' or NAK, then sends one block at a time and moves on when
 * it is acknowledged; FStep says which answer it is waiting for. The receiver asks for the first
 * block, gathers bytes in FBuf until a block is whole, checks it and hands the data to the sink
 * before answering. YMODEM puts a block 0 with name, size and time before each file and an empty
 * one after the last. Start has to come first, as it sets the times the timeouts count from.
 */
#include "transfer/Xmodem.h"

#include <charconv>

#include "transfer/Crc.h"

namespace {

// SOH and STX also tell the length of the block they open: 128 or 1024 data bytes.
constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
// Fills up the last data block; header blocks are filled with zeros instead.
constexpr char kPad = 0x1A;
// Interval between the receiver's requests until the first good block arrives.
constexpr std::uint32_t kPokeMs = 3000;

std::string Seconds(std::uint32_t ms) {
    return std::to_string(ms / 1000) + " s";
}

// "123 14567012345 100644 ..." after the name: size (decimal), mtime (octal).
void ParseYmodemInfo(std::string_view rest, TFileInfo& info) {
    auto skip = [&] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    };
    // from_chars does not skip leading blanks itself.
    skip();
    std::int64_t size = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    // The time is read only after a valid size. If the size cannot be parsed, both fields keep
    // their "not known" defaults.
    if (r.ec == std::errc() && r.ptr != rest.data() && size >= 0) {
        info.Size = size;
        rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
        skip();
        std::int64_t mtime = 0;
        // Base 8: the text "17" means 15 seconds.
        r = std::from_chars(rest.data(), rest.data() + rest.size(), mtime, 8);
        if (r.ec == std::errc() && r.ptr != rest.data() && mtime > 0) {
            info.MTime = mtime;
        }
    }
}

}  // namespace

const char* XmodemKindName(EXmodemKind kind) {
    switch (kind) {
        case EXmodemKind::Checksum:
            return "XMODEM";
        case EXmodemKind::Crc:
            return "XMODEM-CRC";
        case EXmodemKind::OneK:
            return "XMODEM-1K";
        case EXmodemKind::Ymodem:
            return "YMODEM";
    }
    return "?";
}

// ---- Sender ----------------------------------------------------------------

TXmodemSender::TXmodemSender(EXmodemKind kind, TTransferSource& source, TTransferLimits limits)
    : FKind(kind), FSource(source) {
    FLimits = limits;
    SetTurnaround(kSenderTurnaroundMs);
}

void TXmodemSender::Start(std::uint32_t now) {
    Begin(now);
    FSince = now;
    FStep = EStep::WaitStart;
    // YMODEM may start with no files, because an empty header block is a valid end of the batch.
    if (FSource.Count() == 0 && FKind != EXmodemKind::Ymodem) {
        Fail("Nothing to send.", false, now);
    }
}

void TXmodemSender::OnReceive(std::string_view bytes, std::uint32_t now) {
    for (char c : bytes) {
        // One byte can end the transfer, so the rest of the same chunk must not be acted on.
        if (Done()) return;
        OnByte(static_cast<unsigned char>(c), now);
    }
}

// Builds start byte, number, its complement, padded data and check value. Block 1 with 128 bytes
// and CRC is 01 01 FE, the data and two CRC bytes, 133 bytes in all.
std::string TXmodemSender::MakeBlock(std::uint8_t number, std::string data, std::size_t size,
                                     char pad) const {
    std::string b;
    b.reserve(size + 5);
    b += size == 1024 ? kStx : kSoh;
    b += static_cast<char>(number);
    b += static_cast<char>(255 - number);
    // Padding comes before the check value is computed, since the receiver checks the full block.
    data.resize(size, pad);
    b += data;
    if (FCrc) {
        const std::uint16_t crc = Crc16Xmodem(data);
        // High byte first, the order in which OnBlock puts it together again.
        b += static_cast<char>(crc >> 8);
        b += static_cast<char>(crc & 0xFF);
    } else {
        b += static_cast<char>(Checksum8(data));
    }
    return b;
}

// Returns false only when no file is left. A failed Open returns true with the transfer already
// failed, so callers test Done() as well.
bool TXmodemSender::NextFile(std::uint32_t now) {
    if (FFile >= FSource.Count()) {
        return false;
    }
    if (const std::string err = FSource.Open(FFile); !err.empty()) {
        Fail(err, true, now);
        return true;
    }
    // Read after Open, because a disk source updates the size and time there.
    FInfo = FSource.Info(FFile);
    FFileOpen = true;
    FOffset = 0;
    FBlock = 1;
    FRetries = 0;
    FEotNakSeen = false;
    Emit(ETransferEvent::FileOpened, 0, {}, FInfo);
    return true;
}

// With no file open the data stays empty, and the resulting block of zeros tells the receiver that
// the batch is over.
void TXmodemSender::SendHeader(std::uint32_t now) {
    std::string data;
    if (FFileOpen) {
        data = FInfo.Name;
        data += '\0';
        data += std::to_string(FInfo.Size < 0 ? 0 : FInfo.Size);
        if (FInfo.MTime > 0) {
            char oct[24];
            auto r = std::to_chars(oct, oct + sizeof oct, FInfo.MTime, 8);
            data += ' ';
            data.append(oct, r.ptr);
        }
    }
    // One byte is reserved so that a zero follows the text: 127 bytes still fit into 128, while
    // 128 bytes need the 1024 block.
    const std::size_t size = data.size() + 1 > 128 ? 1024 : 128;
    if (data.size() > 1024) data.resize(1024);
    SendBlock(MakeBlock(0, data, size, '\0'), now);
    FSince = now;
}

// Sends the block at FOffset, or EOT when nothing is left. FOffset moves only on an ACK, so
// calling this again repeats the same block.
void TXmodemSender::SendData(std::uint32_t now) {
    const bool big = FKind == EXmodemKind::OneK || FKind == EXmodemKind::Ymodem;
    const std::int64_t left = FInfo.Size < 0 ? -1 : FInfo.Size - static_cast<std::int64_t>(FOffset);
    // With 1100 bytes left, a 1024 block goes first and the remaining 76 travel in a 128 block.
    const std::size_t want = big && (left < 0 || left > 128) ? 1024 : 128;
    std::string data;
    if (const std::string err = ReadAnnounced(FSource, FInfo, FOffset, want, data); !err.empty()) {
        Fail(err, true, now);
        return;
    }
    FSince = now;
    // An empty file gets here on its first call, so its EOT follows without any data block.
    if (data.empty()) {
        if (const std::string note = GrowthNote(FSource, FInfo); !note.empty()) {
            Emit(ETransferEvent::Note, 0, note);
        }
        FStep = EStep::WaitEotAck;
        Send(std::string(1, kEot));
        return;
    }
    // Holds the bytes without padding, because FOffset and the figures advance by it. It is also
    // needed below, where data has been moved from.
    FBlockSize = data.size();
    FStep = EStep::WaitAck;
    // The number on the wire is one byte, so block 256 is sent as 0 while FBlock counts on.
    SendBlock(MakeBlock(static_cast<std::uint8_t>(FBlock & 0xFF), std::move(data),
                        FBlockSize > 128 ? 1024 : 128, kPad),
              now);
}

// Repeats whatever the current step is waiting on. With a RetryLimit of 10, ten repeats go out and
// the eleventh call fails the transfer.
void TXmodemSender::Again(const std::string& reason, std::uint32_t now) {
    ++FRetries;
    FLastReason = reason;
    const std::uint64_t block = FStep == EStep::WaitAck ? FBlock : 0;
    if (FRetries > FLimits.RetryLimit) {
        Fail("Failed after " + std::to_string(FLimits.RetryLimit) + " retries at " +
                 (FStep == EStep::WaitEotAck ? "the end of the file"
                                             : "block " + std::to_string(block)) +
                 ": " + reason + ".",
             true, now);
        return;
    }
    ++FFigures.RetriedBlocks;
    Emit(ETransferEvent::Retry, block, reason);
    switch (FStep) {
        case EStep::WaitHeaderAck:
        case EStep::WaitEndAck:
        case EStep::WaitDataStart:
            // A receiver that acknowledged the header but never asked for data gets the header
            // again, so the step goes back with it. The closing header keeps its own step, because
            // its ACK finishes the transfer.
            FStep = FStep == EStep::WaitEndAck ? EStep::WaitEndAck : EStep::WaitHeaderAck;
            SendHeader(now);
            break;
        case EStep::WaitAck:
            SendData(now);
            break;
        case EStep::WaitEotAck:
            Send(std::string(1, kEot));
            FSince = now;
            break;
        case EStep::WaitStart:
            break;
    }
}

void TXmodemSender::AfterAck(std::uint32_t now) {
    switch (FStep) {
        case EStep::WaitHeaderAck:
            FRetries = 0;
            // The ACK of block 0 does not start the data; the receiver sends a separate 'C' or NAK
            // for that.
            FStep = EStep::WaitDataStart;
            FSince = now;
            break;
        case EStep::WaitEndAck:
            Finish(now);
            break;
        case EStep::WaitAck:
            ++FFigures.Blocks;
            FFigures.FileBytes += FBlockSize;
            Emit(ETransferEvent::BlockSent, FBlock);
            // Moves past the acknowledged block before SendData reads the next one.
            FOffset += FBlockSize;
            ++FBlock;
            FRetries = 0;
            SendData(now);
            break;
        case EStep::WaitEotAck:
            ++FFigures.Files;
            FFileOpen = false;
            Emit(ETransferEvent::FileClosed, 0, {}, FInfo);
            // XMODEM has no header to separate files, so just the first file of the source is
            // sent.
            if (FKind != EXmodemKind::Ymodem) {
                Finish(now);
                return;
            }
            ++FFile;
            FRetries = 0;
            // The next YMODEM file, or the closing header, waits for a new 'C' from the receiver.
            FStep = EStep::WaitStart;
            FSince = now;
            break;
        default:
            break;
    }
}

void TXmodemSender::OnByte(unsigned char c, std::uint32_t now) {
    if (c == kCan) {
        // Two CANs in a row are needed; any other byte resets the count, so a single one from line
        // noise does no harm.
        if (++FCan >= 2) {
            Fail("Cancelled by the far end.", false, now);
        }
        return;
    }
    FCan = 0;
    switch (FStep) {
        case EStep::WaitStart:
            if (c != 'C' && c != kNak) return;
            // The receiver chooses the check: 'C' asks for CRC, NAK for the one-byte sum.
            FCrc = c == 'C';
            if (FFigures.Blocks == 0 && FFile == 0) {
                Emit(ETransferEvent::Started, 0,
                     std::string(XmodemKindName(FKind)) + (FCrc ? " (CRC)" : " (checksum)"));
            }
            if (FKind == EXmodemKind::Ymodem) {
                // No file left: FFileOpen is false here, so SendHeader builds the empty block.
                if (!NextFile(now)) {
                    FStep = EStep::WaitEndAck;
                    SendHeader(now);
                } else if (!Done()) {
                    FStep = EStep::WaitHeaderAck;
                    SendHeader(now);
                }
            } else {
                if (NextFile(now) && !Done()) SendData(now);
            }
            break;
        case EStep::WaitDataStart:
            if (c != 'C' && c != kNak) return;
            FCrc = c == 'C';
            SendData(now);
            break;
        case EStep::WaitHeaderAck:
        case EStep::WaitEndAck:
        case EStep::WaitAck:
            // Other bytes are ignored; if the real answer was lost, OnTick repeats the block.
            if (c == kAck) {
                AfterAck(now);
            } else if (c == kNak) {
                Again("NAK", now);
            }
            break;
        case EStep::WaitEotAck:
            if (c == kAck) {
                AfterAck(now);
            } else if (c == kNak) {
                if (!FEotNakSeen) {
                    // Receivers may answer the first EOT with NAK to be sure of it.
                    FEotNakSeen = true;
                    // This repeat is not counted as a retry; a second NAK goes through Again and
                    // is.
                    Send(std::string(1, kEot));
                    FSince = now;
                } else {
                    Again("NAK", now);
                }
            }
            break;
    }
}

void TXmodemSender::OnTick(std::uint32_t now) {
    // Nothing has been sent in this step, so there is nothing to repeat, just a limit on the wait.
    if (FStep == EStep::WaitStart) {
        if (TicksSince(FSince, now) >= FLimits.StartTimeoutMs) {
            Fail("No answer from the receiver within " + Seconds(FLimits.StartTimeoutMs) + ".",
                 true, now);
        }
        return;
    }
    // The receiver drives the retries (it sends NAK after BlockTimeoutMs);
    // the sender waits twice as long, so both do not send the block again at
    // once (the second copy's ACK would be taken for the next block's).
    if (TicksSince(FSince, now) >= 2 * FLimits.BlockTimeoutMs) {
        Again("no answer", now);
    }
}

// ---- Receiver --------------------------------------------------------------

TXmodemReceiver::TXmodemReceiver(EXmodemKind kind, TTransferSink& sink, std::string name,
                                 TTransferLimits limits)
    : FKind(kind), FSink(sink), FXName(std::move(name)) {
    FLimits = limits;
    FCrc = kind != EXmodemKind::Checksum;
    FWantHeader = kind == EXmodemKind::Ymodem;
    // Block 0 is the YMODEM header; XMODEM data begins at 1.
    FExpect = FWantHeader ? 0 : 1;
    FBlock = FExpect;
}

void TXmodemReceiver::Start(std::uint32_t now) {
    Begin(now);
    FStartSince = now;
    if (FKind != EXmodemKind::Ymodem) {
        // XMODEM carries neither name nor size, so the file is opened under the given name before
        // anything is asked for. Size stays -1, which means the padding of the last block is kept.
        TFileInfo info;
        info.Name = FXName;
        if (!OpenFile(info, FSink.Existing(), now)) return;
    }
    Poke(now);
}

// Reports failure through Fail itself, so callers just return on false. FInfo keeps the cleaned
// name, while FStored holds the one the sink chose, such as "a.1" for "a".
bool TXmodemReceiver::OpenFile(const TFileInfo& info, EExistingFile rule, std::uint32_t now) {
    std::string safe, note;
    std::string err = SafeReceivedName(info.Name, safe, note);
    if (err.empty()) {
        if (!note.empty()) Emit(ETransferEvent::Note, 0, note);
        TFileInfo clean = info;
        clean.Name = safe;
        err = FSink.OpenWith(clean, rule, FStored);
        if (err.empty()) {
            FInfo = clean;
            FFileOpen = true;
            FWritten = 0;
            TFileInfo shown = clean;
            shown.Name = FStored;
            Emit(ETransferEvent::FileOpened, 0, {}, shown);
            return true;
        }
    }
    Fail(err, true, now);
    return false;
}

void TXmodemReceiver::CloseFile(bool complete, const std::string& why) {
    // A second close, or the end of a skipped file that was never opened in the sink, does
    // nothing.
    if (!FFileOpen) return;
    FFileOpen = false;
    const std::string err = FSink.Close(complete);
    TFileInfo shown = FInfo;
    // If the sink could not finish the file, the event names the ".part" that remains.
    shown.Name = complete && err.empty() ? FStored : FStored + ".part";
    Emit(ETransferEvent::FileClosed, 0, complete ? err : why, shown);
    if (complete && err.empty()) ++FFigures.Files;
}

// Ends the open file as incomplete, so the sink keeps the bytes that arrived.
void TXmodemReceiver::OnFailed(const std::string& why) {
    CloseFile(false, why);
}

void TXmodemReceiver::Poke(std::uint32_t now) {
    // Plain XMODEM receivers that asked for CRC three times without an answer
    // ask for the sum: the sender may not know CRC.
    if (!FStarted && FKind != EXmodemKind::Ymodem && FKind != EXmodemKind::Checksum &&
        FPokes >= 3) {
        FCrc = false;
    }
    ++FPokes;
    Send(std::string(1, FCrc ? 'C' : kNak));
    FSince = now;
}

void TXmodemReceiver::OnReceive(std::string_view bytes, std::uint32_t now) {
    for (char c : bytes) {
        if (Done()) return;
        OnByte(static_cast<unsigned char>(c), now);
    }
}

// Drops the gathered bytes and asks again, up to RetryLimit times. With `purge` the request is put
// off until the line is quiet, and OnTick sends it then.
void TXmodemReceiver::Reject(const std::string& reason, bool purge, std::uint32_t now) {
    FBuf.clear();
    ++FRetries;
    if (FRetries > FLimits.RetryLimit) {
        Fail("Failed after " + std::to_string(FLimits.RetryLimit) + " retries at block " +
                 std::to_string(FBlock) + ": " + reason + ".",
             true, now);
        return;
    }
    ++FFigures.RetriedBlocks;
    Emit(ETransferEvent::Retry, FBlock, reason);
    FSince = now;
    if (purge) {
        FPurge = true;
        FLastByte = now;
    } else if (!FStarted || FWantHeader) {
        Poke(now);
    } else {
        Send(std::string(1, kNak));
    }
}

void TXmodemReceiver::OnByte(unsigned char c, std::uint32_t now) {
    FLastByte = now;
    // Dropped bytes still update FLastByte, so the purge lasts until a full ByteGapMs passes
    // without any.
    if (FPurge) return;
    // Control bytes count only between blocks; inside a block the same values are ordinary data.
    if (FBuf.empty()) {
        if (c == kCan) {
            if (++FCan >= 2) Fail("Cancelled by the far end.", false, now);
            return;
        }
        FCan = 0;
        if (c == kSoh || c == kStx) {
            // Start byte, number and complement, then data and check: 3 + 128 + 2 = 133 with CRC,
            // 3 + 1024 + 1 = 1028 with the sum.
            FNeed = 3 + (c == kSoh ? 128 : 1024) + (FCrc ? 2 : 1);
            FBuf += static_cast<char>(c);
        } else if (c == kEot && !FWantHeader) {
            Send(std::string(1, kAck));
            FSince = now;
            // An announced size makes an early EOT detectable; with an unknown size, EOT is taken
            // as the end.
            if (FInfo.Size >= 0 && FWritten < static_cast<std::uint64_t>(FInfo.Size)) {
                Fail("File \"" + FStored + "\" ended after " + std::to_string(FWritten) + " of " +
                         std::to_string(FInfo.Size) + " bytes.",
                     true, now);
                return;
            }
            CloseFile(true, {});
            FDiscard = false;
            if (FKind != EXmodemKind::Ymodem) {
                Finish(now);
                return;
            }
            // After a YMODEM file the next block must be a header again, numbered 0, and 'C' asks
            // for it.
            FWantHeader = true;
            FExpect = 0;
            FBlock = 0;
            FRetries = 0;
            Poke(now);
        } else if (c == kEot) {
            // A repeated EOT whose ACK was lost.
            Send(std::string(1, kAck));
        }
        return;
    }
    FBuf += static_cast<char>(c);
    if (FBuf.size() == FNeed) OnBlock(now);
}

void TXmodemReceiver::OnBlock(std::uint32_t now) {
    const auto number = static_cast<std::uint8_t>(FBuf[1]);
    const auto check = static_cast<std::uint8_t>(FBuf[2]);
    const std::size_t size = FBuf[0] == kSoh ? 128 : 1024;
    // A number and its complement add up to 255, as 5 and 250 do. If not, the start byte may have
    // been noise and the length wrong, so the line is purged first.
    if (static_cast<std::uint8_t>(number + check) != 255) {
        Reject("bad block number", true, now);
        return;
    }
    const std::string data = FBuf.substr(3, size);
    bool good;
    if (FCrc) {
        // The casts to unsigned char stop a byte from 128 up from being sign-extended into the
        // other half.
        const std::uint16_t got =
            static_cast<std::uint16_t>((static_cast<unsigned char>(FBuf[3 + size]) << 8) |
                                       static_cast<unsigned char>(FBuf[4 + size]));
        good = Crc16Xmodem(data) == got;
    } else {
        good = Checksum8(data) == static_cast<std::uint8_t>(FBuf[3 + size]);
    }
    if (!good) {
        Reject(FCrc ? "bad CRC" : "bad checksum", false, now);
        return;
    }
    // From here the next byte opens a new block; `data` is a copy and stays valid.
    FBuf.clear();
    FSince = now;
    if (!FStarted) {
        FStarted = true;
        Emit(ETransferEvent::Started, 0,
             std::string(XmodemKindName(FKind)) + (FCrc ? " (CRC)" : " (checksum)"));
    }
    if (number == FExpect) {
        if (FWantHeader) {
            OnHeaderBlock(data, now);
            return;
        }
        std::string_view keep = data;
        if (FInfo.Size >= 0) {
            // FWritten never passes Size, because keep is cut to what is left. With Size 5000 and
            // 4096 written, 904 of the 1024 bytes are kept and the padding is dropped.
            const std::uint64_t left = static_cast<std::uint64_t>(FInfo.Size) - FWritten;
            if (keep.size() > left) keep = keep.substr(0, left);
        }
        if (FDiscard) {
            FWritten += keep.size();  // a skipped file: nothing is kept
        } else if (const std::string err = FSink.Write(keep); !err.empty()) {
            Fail(err, true, now);
            return;
        } else {
            FWritten += keep.size();
            FFigures.FileBytes += keep.size();
        }
        ++FFigures.Blocks;
        // Sent only after the sink took the bytes, so a failed write is never acknowledged.
        Send(std::string(1, kAck));
        Emit(ETransferEvent::BlockReceived, FBlock);
        // FBlock is the number for events and messages; FExpect is what the block number is
        // compared with.
        ++FBlock;
        ++FExpect;
        FRetries = 0;
    } else if (number == static_cast<std::uint8_t>(FExpect - 1)) {
        // Our ACK was lost; the sender sent the block again.
        Send(std::string(1, kAck));
        // A repeated header needs the 'C' as well, because the sender waits for it after the ACK.
        if (FKind == EXmodemKind::Ymodem && number == 0) Send("C");
    } else {
        // Sending a block again cannot close a gap in the numbers, so this ends the transfer.
        Fail("Block numbers out of step: expected " + std::to_string(FExpect) + ", got " +
                 std::to_string(number) + ".",
             true, now);
    }
}

void TXmodemReceiver::OnHeaderBlock(const std::string& data, std::uint32_t now) {
    // The sender repeats block 0 while the question about it is open: it
    // gets its answer once the owner answered.
    if (FAsking) return;
    const auto nul = data.find('\0');
    const std::string name = data.substr(0, nul);
    // A header without a name is the sender's end of the batch.
    if (name.empty()) {
        Send(std::string(1, kAck));
        Finish(now);
        return;
    }
    TFileInfo info;
    info.Name = name;
    if (nul != std::string::npos) {
        const std::string_view rest(data.data() + nul + 1, data.size() - nul - 1);
        // Stops at the next zero, so the block's padding is not parsed.
        ParseYmodemInfo(rest.substr(0, rest.find('\0')), info);
    }
    std::string safe, note;
    if (const std::string err = SafeReceivedName(info.Name, safe, note); !err.empty()) {
        Fail(err, true, now);
        return;
    }
    if (!note.empty()) Emit(ETransferEvent::Note, 0, note);
    info.Name = safe;
    // Returns without an ACK, which holds the sender at block 0 until OnAnswer runs. A free name
    // needs no question.
    if (FSink.Existing() == EExistingFile::Ask) {
        if (const ETaken taken = FSink.Taken(safe); taken != ETaken::Free) {
            FAsking = true;
            FAsked = info;
            FAskedAt = now;
            Emit(ETransferEvent::Question, 0, TakenText(safe, taken), info);
            return;
        }
    }
    TakeHeader(info, FSink.Existing(), now);
}

void TXmodemReceiver::TakeHeader(const TFileInfo& info, EExistingFile rule, std::uint32_t now) {
    // Refuse under an Ask sink is the owner's answer for this one file, so the file is skipped. A
    // sink whose own rule is Refuse goes to OpenFile, where a taken name fails the transfer.
    if (rule == EExistingFile::Refuse && FSink.Existing() == EExistingFile::Ask) {
        // Skipped: the data comes and goes nowhere.
        FDiscard = true;
        FInfo = info;
        FStored = info.Name;
        // Counted for skipped files too, since the size check at EOT compares against it.
        FWritten = 0;
    } else if (!OpenFile(info, rule, now)) {
        return;
    }
    // The ACK must come first: the sender ignores 'C' until the ACK has moved it to waiting for
    // the data start.
    Send(std::string(1, kAck));
    Send("C");
    FWantHeader = false;
    FExpect = 1;
    FBlock = 1;
    FRetries = 0;
    FSince = now;
}

void TXmodemReceiver::OnAnswer(EExistingFile answer, std::uint32_t now) {
    FAsking = false;
    if (answer == EExistingFile::Refuse) {
        Emit(ETransferEvent::Note, 0,
             "Skipped \"" + FAsked.Name +
                 "\": YMODEM cannot refuse a file, so it is received and not kept.");
    }
    // Ask is not a decision, so it is handled as Refuse.
    TakeHeader(FAsked, answer == EExistingFile::Ask ? EExistingFile::Refuse : answer, now);
}

// The branches are tried in order and return, so one wait is judged at a time: open question,
// purge, half block, start, next block.
void TXmodemReceiver::OnTick(std::uint32_t now) {
    if (FAsking) {
        // The sender waits for block 0's answer; only the owner is late.
        if (TicksSince(FAskedAt, now) >= FLimits.AnswerTimeoutMs) {
            Emit(ETransferEvent::Note, 0,
                 "No answer about \"" + FAsked.Name + "\" within " +
                     Seconds(FLimits.AnswerTimeoutMs) + ": both are kept.");
            // Rename makes the choice that loses neither file, and the transfer goes on.
            OnAnswer(EExistingFile::Rename, now);
        }
        return;
    }
    if (FPurge) {
        if (TicksSince(FLastByte, now) >= FLimits.ByteGapMs) {
            // The line has been quiet long enough, so the request that Reject put off goes out
            // now.
            FPurge = false;
            FSince = now;
            if (!FStarted || FWantHeader) {
                Poke(now);
            } else {
                Send(std::string(1, kNak));
            }
        }
        return;
    }
    // The missing bytes of a started block may never come. No purge is needed, as the line is
    // already quiet.
    if (!FBuf.empty()) {
        if (TicksSince(FLastByte, now) >= FLimits.ByteGapMs) {
            Reject("block cut short", false, now);
        }
        return;
    }
    if (!FStarted) {
        // FStartSince is set once in Start, while FSince moves with each Poke, so repeated
        // requests do not extend the deadline.
        if (TicksSince(FStartSince, now) >= FLimits.StartTimeoutMs) {
            Fail("No answer from the sender within " + Seconds(FLimits.StartTimeoutMs) + ".", true,
                 now);
        } else if (TicksSince(FSince, now) >= kPokeMs) {
            Poke(now);
        }
        return;
    }
    // Between blocks the receiver drives the repeats; each silent period counts towards
    // RetryLimit.
    if (TicksSince(FSince, now) >= FLimits.BlockTimeoutMs) {
        Reject("no block", false, now);
    }
}
