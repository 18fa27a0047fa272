#include "cli/CaptureSink.h"

#include <climits>

namespace {

constexpr int kNoWrap = INT_MAX;  // a view this wide never wraps a line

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
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const std::size_t before = FView.LineCount();
        const bool startsLine =
            FView.LineCount() == 0 || FView.PrevRxChar() == 10 || FView.PrevRxChar() == 13;
        FView.ShowRxChar(b, FHex, false, kNoWrap);
        FView.Flush();
        const std::size_t count = FView.LineCount();
        // Every line from FEmitted on has a start time; a line gets it with its first byte.
        while (FStarts.size() < count - FEmitted) FStarts.push_back(now);
        if (FHex) {
            EmitFinished(count);
            if (FEmitted >= FKeep) {
                FView.Clear();  // the next byte makes a line of its own anyway
                FEmitted = 0;
                FStarts.clear();
            }
            continue;
        }
        if (count == before) continue;
        EmitFinished(count - 1);
        // b has begun a new line and is all of it: dropping the list and
        // showing b again leaves the view as it was, less the finished lines.
        if (FEmitted >= FKeep && startsLine && b != 10 && b != 13 && count - FEmitted == 1) {
            const TRxTime start = FStarts.back();
            FView.Clear();
            FView.ShowRxChar(b, FHex, false, kNoWrap);
            FView.Flush();
            FEmitted = 0;
            FStarts.assign(1, start);
        }
    }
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
