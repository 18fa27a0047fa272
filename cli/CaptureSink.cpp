#include "cli/CaptureSink.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int kNoWrap = INT_MAX;  // a view this wide never wraps a line
// The wrap width of that view in bytes (see TRxView::ShowRxChar).
constexpr std::size_t kWidth = (static_cast<std::size_t>(kNoWrap) - 30) / 7;

}  // namespace

TCaptureSink::TCaptureSink(bool hex, bool timestamps, TEmit emit, std::size_t keepLines)
    : FHex(hex), FTimestamps(timestamps), FEmit(std::move(emit)), FKeep(keepLines) {
    // A hex view starts a line per byte; its first, empty line shows nothing.
    if (FHex) FView.Clear();
}

std::string TCaptureSink::LineText(std::string_view line, bool hex, TRxTime time) {
    std::string out;
    if (time != kNoTime) out = TRxView::TimeText(time) + ' ';
    if (hex && line.size() == 6) {
        out.append(line.substr(0, 5));
        const auto b = static_cast<unsigned char>(line[5]);
        out += b >= 32 && b < 127 ? static_cast<char>(b) : '.';
    } else {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        out.append(line);
    }
    out += '\n';
    return out;
}

void TCaptureSink::EmitFinished(std::size_t upTo) {
    for (; FEmitted < upTo; ++FEmitted) {
        TRxTime at = kNoTime;
        if (FTimestamps && !FStarts.empty()) at = FStarts.front();
        if (!FStarts.empty()) FStarts.pop_front();
        FEmit(LineText(FView.Line(FEmitted), FHex, at));
    }
}

void TCaptureSink::Feed(std::string_view bytes, TRxTime now) {
    while (!bytes.empty()) {
        // A text line wraps at the view's width, checked per byte against the
        // shown line; a piece that cannot reach the width from the line shown
        // now gives the lines of one byte at a time (with a view this wide, the
        // whole chunk is one piece).
        std::size_t take = bytes.size();
        if (!FHex) {
            const std::size_t shown =
                FView.LineCount() > 0 ? FView.Line(FView.LineCount() - 1).size() : 0;
            take = std::min(take, shown < kWidth ? kWidth - shown : 1);
        }
        FView.ShowRx(bytes.substr(0, take), FHex, false, kNoWrap);
        FView.Flush();
        bytes.remove_prefix(take);
        const std::size_t count = FView.LineCount();
        // Every line from FEmitted on has a start time; a line gets it with its first byte.
        while (FStarts.size() < count - FEmitted) FStarts.push_back(now);
        // A hex line is finished with its byte; a text line when the next one begins.
        EmitFinished(FHex ? count : count - 1);
        if (FEmitted >= FKeep) DropFinished();
    }
}

void TCaptureSink::DropFinished() {
    const std::size_t count = FView.LineCount();
    if (FHex || FEmitted >= count) {
        // Nothing unfinished: the next byte makes a line of its own anyway (a
        // hex byte, or the first byte after a marked gap).
        FView.Clear();
        FEmitted = 0;
        FStarts.clear();
        return;
    }
    // One text line under way: showing its bytes again in an empty view leaves
    // the view as it was, less the finished lines (it ends with the same byte,
    // so the next byte starts a line or not as before).
    const std::string last(FView.Line(count - 1));
    if (last.empty()) return;
    const TRxTime start = FStarts.back();
    FView.Clear();
    FView.ShowRx(last, false, false, kNoWrap);
    FView.Flush();
    FEmitted = 0;
    FStarts.assign(1, start);
}

void TCaptureSink::Gap(std::uint64_t lost, TRxTime now) {
    FView.AddEvent(std::to_string(lost) + " bytes lost: receive buffer full", now);
    FView.Flush();
    const std::size_t count = FView.LineCount();
    // The event line either replaced an empty last line (which keeps its
    // place and takes the event's time) or was added.
    while (FStarts.size() < count - FEmitted) FStarts.push_back(now);
    FStarts.back() = now;
    // The line before it is finished, and nothing can be added to the mark.
    EmitFinished(count);
}

void TCaptureSink::Finish() {
    FView.Flush();
    const std::size_t count = FView.LineCount();
    if (count == 0) return;
    EmitFinished(count - 1);
    if (!FView.Line(count - 1).empty()) EmitFinished(count);
}
