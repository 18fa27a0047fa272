/*
 * Holds what the protocol models share: the state, the output, the events and the figures.
 * Receive, Tick and Answer pass input to the model's hooks only while the state is Running, which
 * Begin sets. What the hooks send goes to FOut or, when delayed, to FHeld; ReleaseDelayed then
 * moves due bytes to FOut for TakeOutput. Finish and Fail each end a transfer at most once and
 * queue the closing event.
 */
#include "transfer/Transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

const char* TransferEventName(ETransferEvent kind) {
    switch (kind) {
        case ETransferEvent::Started:
            return "started";
        case ETransferEvent::FileOpened:
            return "file opened";
        case ETransferEvent::BlockSent:
            return "block sent";
        case ETransferEvent::BlockReceived:
            return "block received";
        case ETransferEvent::Retry:
            return "retry";
        case ETransferEvent::Note:
            return "note";
        case ETransferEvent::Question:
            return "question";
        case ETransferEvent::FileClosed:
            return "file closed";
        case ETransferEvent::Finished:
            return "finished";
        case ETransferEvent::Failed:
            return "failed";
    }
    return "?";
}

double TTransferFigures::Goodput() const {
    const double s = ElapsedSeconds();
    // The elapsed time can be zero, or negative as a signed difference; both give 0 instead of a
    // division.
    return s > 0 ? static_cast<double>(FileBytes) / s : 0.0;
}

std::string FiguresText(const TTransferFigures& f) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f s (goodput %.1f KiB/s)", f.ElapsedSeconds(),
                  f.Goodput() / 1024);
    return std::to_string(f.Files) + (f.Files == 1 ? " file, " : " files, ") +
           std::to_string(f.FileBytes) + (f.FileBytes == 1 ? " byte in " : " bytes in ") + rate +
           ", " + std::to_string(f.RetriedBlocks) +
           (f.RetriedBlocks == 1 ? " block retried." : " blocks retried.");
}

std::string ParseFaultPlan(std::string_view text, TFaultPlan& plan) {
    // Values gather in a local plan, copied out only at the end, so an error leaves the caller's
    // plan as it was.
    TFaultPlan out;
    bool seen[3] = {false, false, false};
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // An empty rest would end the loop, so "drop:3," has to be refused here or it would pass
        // as "drop:3".
        if (comma != std::string_view::npos && text.empty()) {
            return "Fault list ends with a comma.";
        }
        const auto colon = part.find(':');
        // Without a colon the whole part becomes the key, so a bare "drop" is recognized and gets
        // the message about a missing value.
        const std::string_view key = part.substr(0, colon);
        int which = key == "drop" ? 0 : key == "corrupt" ? 1 : key == "delay" ? 2 : -1;
        if (which < 0) {
            return "Unknown fault \"" + std::string(key) + "\" (drop, corrupt or delay).";
        }
        if (seen[which]) {
            return std::string(key) + " given twice.";
        }
        seen[which] = true;
        if (colon == std::string_view::npos) {
            return std::string(key) + " needs a value, as in " + std::string(key) + ":" +
                   (which == 2 ? "200" : "10") + ".";
        }
        const std::string_view value = part.substr(colon + 1);
        const std::uint32_t low = which == 2 ? 0 : 1;
        const std::uint32_t high = which == 2 ? 60000 : 1000000;
        std::uint32_t v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // from_chars takes no plus sign or leading space and reports overflow; the end check
        // refuses trailing text such as "10x".
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || v < low ||
            v > high) {
            return std::string(key) + " needs a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not \"" + std::string(value) + "\".";
        }
        (which == 0 ? out.Drop : which == 1 ? out.Corrupt : out.DelayMs) = v;
    }
    plan = out;
    return "";
}

const std::string& TTransfer::CancelSequence() {
    static const std::string seq = std::string(8, '\x18') + std::string(8, '\x08');
    return seq;
}

void TTransfer::Receive(std::string_view bytes, std::uint32_t now) {
    if (FState != EState::Running) return;
    FFigures.EndMs = now;
    // Send looks at this flag through TurnaroundNow, so only replies made inside OnReceive wait,
    // counted from FReceivedAt.
    FInReceive = true;
    FReceivedAt = now;
    OnReceive(bytes, now);
    FInReceive = false;
    ReleaseDelayed(now);
}

void TTransfer::Tick(std::uint32_t now) {
    if (FState != EState::Running) {
        // The model no longer runs, but bytes still held must get out once due.
        ReleaseDelayed(now);
        return;
    }
    FFigures.EndMs = now;
    OnTick(now);
    ReleaseDelayed(now);
}

void TTransfer::Answer(EExistingFile answer, std::uint32_t now) {
    if (FState != EState::Running || !Asking()) return;
    FFigures.EndMs = now;
    OnAnswer(answer, now);
    ReleaseDelayed(now);
}

void TTransfer::Cancel(std::uint32_t now) {
    // Idle counts too, so a transfer can be cancelled before it begins.
    if (FState == EState::Running || FState == EState::Idle) {
        Fail("Cancelled by us.", true, now);
    }
}

std::size_t TTransfer::PendingOutput() const {
    std::size_t n = FOut.size();
    for (const auto& h : FHeld) n += h.Bytes.size();
    return n;
}

std::string TTransfer::TakeOutput() {
    std::string out;
    out.swap(FOut);
    return out;
}

std::vector<TTransferEventData> TTransfer::TakeEvents() {
    std::vector<TTransferEventData> out;
    out.swap(FEvents);
    return out;
}

bool TTransfer::ReleaseDue(std::uint32_t& at) const {
    if (FHeld.empty()) return false;
    // Hold keeps due times in ascending order, so the front one is the earliest.
    at = FHeld.front().Due;
    return true;
}

void TTransfer::Hold(std::uint32_t due, std::string bytes) {
    // Order is kept: bytes never leave before those held earlier, so a hold
    // that ends sooner than the last one joins it.
    if (!FHeld.empty() && static_cast<std::int32_t>(FHeld.back().Due - due) >= 0) {
        // With the last hold due at 1050, bytes due at 1002 join it and leave at 1050.
        FHeld.back().Bytes += bytes;
        return;
    }
    FHeld.push_back({due, std::move(bytes)});
}

void TTransfer::Send(std::string_view bytes) {
    if (const std::uint32_t turn = TurnaroundNow(); turn != 0) {
        Hold(FReceivedAt + turn, std::string(bytes));
    } else if (!FHeld.empty()) {
        // Nothing delays these bytes themselves, but going straight to FOut they would overtake
        // the held ones.
        FHeld.back().Bytes.append(bytes);
    } else {
        FOut.append(bytes);
    }
}

void TTransfer::SendBlock(std::string block, std::uint32_t now, std::size_t protect, bool wholeDrop,
                          bool counted) {
    // The count runs over the whole transfer: with drop:3, counted blocks 3, 6, 9 and so on are
    // hit.
    if (counted) ++FFaultCount;
    if (counted && FFaults.Drop != 0 && FFaultCount % FFaults.Drop == 0) {
        if (wholeDrop) return;
        block.erase(block.size() / 2, 1);
    }
    if (counted && FFaults.Corrupt != 0 && FFaultCount % FFaults.Corrupt == 0 &&
        block.size() > protect) {
        // The middle of the unprotected part: 133 bytes with 3 protected give index 68. The size
        // check above keeps the index inside the block, and XOR with a nonzero value is sure to
        // change the byte.
        const std::size_t at = protect + (block.size() - protect) / 2;
        block[at] = static_cast<char>(block[at] ^ 0x55);
    }
    if (FFaults.DelayMs != 0) {
        // The longer wait applies, not the sum: a delay of 20 with a turnaround of 2 holds the
        // block 20 ms.
        Hold(now + std::max(FFaults.DelayMs, TurnaroundNow()), std::move(block));
        return;
    }
    Send(block);
}

void TTransfer::ReleaseDelayed(std::uint32_t now) {
    std::size_t n = 0;
    // The signed difference survives the clock's wrap: now 5 against due 0xFFFFFFFB gives 10, so
    // the bytes go. The loop stops at the first entry not yet due, which keeps the order.
    while (n < FHeld.size() && static_cast<std::int32_t>(now - FHeld[n].Due) >= 0) {
        FOut += FHeld[n].Bytes;
        ++n;
    }
    FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<std::ptrdiff_t>(n));
}

void TTransfer::Emit(ETransferEvent kind, std::uint64_t block, std::string text, TFileInfo file) {
    // Bounded: an owner that never takes events keeps at most this many.
    if (FEvents.size() >= 100000) {
        // Dropping the oldest half in one go means the shift of the remaining events is paid once
        // per 50000 new ones, not for each.
        FEvents.erase(FEvents.begin(), FEvents.begin() + 50000);
    }
    FEvents.push_back({kind, block, std::move(text), std::move(file)});
}

void TTransfer::Begin(std::uint32_t now) {
    FState = EState::Running;
    FFigures.StartMs = now;
    FFigures.EndMs = now;
}

void TTransfer::Finish(std::uint32_t now) {
    if (FState != EState::Running) return;
    FFigures.EndMs = now;
    // Held output is kept, unlike in Fail; later Ticks still release it.
    FState = EState::Finished;
    Emit(ETransferEvent::Finished);
}

void TTransfer::Fail(std::string text, bool cancelFarEnd, std::uint32_t now) {
    // The first ending wins. The state is set before OnFailed runs, so a Fail called from that
    // hook returns here.
    if (FState == EState::Finished || FState == EState::Failed) return;
    FFigures.EndMs = now;
    FState = EState::Failed;
    // Whatever was held back is dropped; the cancel goes out at once (after
    // the turnaround when it answers received bytes: it must not be flushed).
    FHeld.clear();
    if (cancelFarEnd) {
        Send(CancelSequence());
    }
    // Copied, not moved, because the Failed event takes the text afterwards.
    FFailure = text;
    OnFailed(FFailure);
    Emit(ETransferEvent::Failed, 0, std::move(text));
}

std::string TakenText(const std::string& name, ETaken taken) {
    return taken == ETaken::Part
               ? "A partial file \"" + name + ".part\" from an earlier transfer is in the folder."
               : "File \"" + name + "\" exists in the folder.";
}

std::string FaultPlanText(const TFaultPlan& plan) {
    std::string text;
    const auto add = [&text](const char* name, std::uint32_t n) {
        // A fault that is off is left out, since ParseFaultPlan would refuse "drop:0".
        if (n == 0) return;
        if (!text.empty()) text += ',';
        text += name;
        text += ':';
        text += std::to_string(n);
    };
    add("drop", plan.Drop);
    add("corrupt", plan.Corrupt);
    add("delay", plan.DelayMs);
    return text;
}
