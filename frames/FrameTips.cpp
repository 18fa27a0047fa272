/*
 * Keeps the facts behind the tooltips of recent frame lines and writes a tooltip only when it is
 * asked for. Keep copies a frame's record into a ring, and Text finds the line by binary search
 * and has FrameFields decode the stored bytes again. That search works only while lines are kept
 * in ascending order.
 */
#include "frames/FrameTips.h"

#include <cstdio>

namespace {

// width is in bytes, two digits each, so 0xA with width 1 gives "0x0A". The longest text,
// "0xFFFFFFFF", fits the buffer.
std::string Hex(std::uint32_t v, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width * 2, v);
    return text;
}

// to = from, using to's room unless it is far more than from needs (a ring
// place that once held a long frame gives the room back).
void AssignBytes(std::string& to, const std::string& from) {
    // For 100 bytes, room of up to 456 is kept; beyond that a fresh string replaces the old
    // buffer.
    if (to.capacity() > 2 * from.size() + 256) {
        to = std::string(from);
    } else {
        to.assign(from);
    }
}

}  // namespace

void TFrameTips::Keep(std::uint64_t line, const TFrameRecord& frame, const std::string& decoder,
                      std::optional<TCheckKind> check) {
    if (!frame.Decoded && !frame.Check) return;
    TTip* tip = nullptr;
    // While the ring grows FOldest stays 0; once it is full, the oldest place is overwritten and
    // the next one becomes the oldest.
    if (FTips.size() < kMaxLines) {
        tip = &FTips.emplace_back();
    } else {
        tip = &FTips[FOldest];
        FOldest = (FOldest + 1) % FTips.size();
    }
    tip->Line = line;
    TFrameRecord& f = tip->Frame;
    f.Number = frame.Number;
    f.Time = frame.Time;
    f.First = frame.First;
    f.Last = frame.Last;
    AssignBytes(f.Raw, frame.Raw);
    AssignBytes(f.Payload, frame.Payload);
    f.Flags = frame.Flags;
    f.Check = frame.Check;
    if (frame.Decoded) {
        // The summary is left out, so only Good is carried over.
        f.Decoded.emplace().Good = frame.Decoded->Good;
    } else {
        f.Decoded.reset();
    }
    f.ResponseTime = frame.ResponseTime;
    f.Asked = frame.Asked;
    f.Good = frame.Good;
    tip->Decoder = decoder;
    // Without a check the place may still hold the kind of an earlier tip; Text reads it only when
    // Frame.Check is set.
    if (frame.Check && check) tip->CheckKind = *check;
}
std::string TFrameTips::Text(std::uint64_t line) const {
    const std::size_t n = FTips.size();
    const auto at = [&](std::size_t k) -> const TTip& { return FTips[(FOldest + k) % n]; };
    std::size_t lo = 0, hi = n;  // the first tip at or after line
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid).Line < line) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // With an empty ring lo equals n, so at(), which divides by n, is not called.
    if (lo == n || at(lo).Line != line) return {};
    const TTip& tip = at(lo);
    std::string text;
    for (const auto& [name, value] : FrameFields(tip.Frame, tip.Decoder)) {
        if (!text.empty()) text += '\n';
        text += name;
        text += ": ";
        text += value;
    }
    if (const std::optional<TCheckResult>& check = tip.Frame.Check) {
        const TCheckInfo& info = CheckInfo(tip.CheckKind);
        if (!text.empty()) text += '\n';
        text += std::string(info.Title) + ": ";
        if (check->TooShort) {
            text += "the frame is shorter than the check";
        } else {
            text +=
                Hex(check->Received, info.Width) +
                (check->Good ? ", good" : ", bad: computed " + Hex(check->Computed, info.Width));
        }
    }
    return text;
}
