/*
 * Keeps the sent lines in a deque, oldest at the front, and walks them with one cursor. A cursor
 * equal to the number of lines means that no recall is going on, so each change to the deque ends
 * in EndRecall, which restores that state. The two coding functions at the end turn a line into a
 * form without CR or LF and back.
 */
#include "terminal/SendHistory.h"

#include <algorithm>

void TSendHistory::SetLimit(std::size_t limit) {
    FLimit = limit;
    while (FLines.size() > FLimit) FLines.pop_front();
    EndRecall();
}

void TSendHistory::Add(std::string_view line) {
    if (!line.empty()) {
        const auto same = std::find(FLines.begin(), FLines.end(), line);
        if (same != FLines.end()) FLines.erase(same);
        FLines.emplace_back(line);
        while (FLines.size() > FLimit) FLines.pop_front();
    }
    EndRecall();
}

void TSendHistory::Clear() {
    FLines.clear();
    EndRecall();
}

void TSendHistory::EndRecall() {
    FCursor = FLines.size();
    FDraft.clear();
}

void TSendHistory::StartRecall(std::string_view edited) {
    // Must run before the cursor moves: once a recall is on, edited may be a recalled line and
    // must not replace the draft.
    if (!Recalling()) FDraft.assign(edited);
}

std::optional<std::string> TSendHistory::Older(std::string_view edited) {
    if (FCursor == 0) return std::nullopt;
    StartRecall(edited);
    --FCursor;
    return FLines[FCursor];
}

std::optional<std::string> TSendHistory::Newer() {
    if (!Recalling()) return std::nullopt;
    ++FCursor;
    if (FCursor < FLines.size()) return FLines[FCursor];
    // Taken out first, because EndRecall clears the draft.
    std::string draft = std::move(FDraft);
    EndRecall();
    return draft;
}

std::string TSendHistory::RecallAt(std::size_t index, std::string_view edited) {
    // at() throws on a bad index before the draft or the cursor has changed.
    const std::string& line = FLines.at(index);
    StartRecall(edited);
    FCursor = index;
    return line;
}

std::optional<std::size_t> TSendHistory::FindOlder(std::string_view query,
                                                   std::size_t before) const {
    if (query.empty()) return std::nullopt;
    // The test comes before the decrement, so before = 3 tries 2, 1, 0 and the unsigned i cannot
    // wrap inside the loop.
    for (std::size_t i = std::min(before, FLines.size()); i-- > 0;) {
        if (FLines[i].find(query) != std::string::npos) return i;
    }
    return std::nullopt;
}

std::string SendHistoryKey(std::size_t number) {
    return "Line" + std::to_string(number);
}

std::string EncodeHistoryLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string DecodeHistoryLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // '\0' stands for "no next byte" and matches no escape, so a '\' at the end is kept.
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (c == '\\' && (next == '\\' || next == 'r' || next == 'n')) {
            out += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}
