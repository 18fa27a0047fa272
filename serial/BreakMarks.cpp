/*
 * Runs a three-state machine over each chunk, copying data to out and noting breaks as offsets
 * into it. FState is all that survives between calls, so a chunk ending inside a mark resumes at
 * the right step.
 */
#include "serial/BreakMarks.h"

#include <cstring>

void TBreakMarks::Decode(std::string_view in, std::string& out, std::vector<std::size_t>& breaks) {
    constexpr char kMark = static_cast<char>(0xFF);
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        switch (FState) {
            case TState::Data: {
                // Runs of plain data go over at once.
                const void* at = std::memchr(in.data() + i, kMark, n - i);
                // Without a 0xFF the run reaches the end of the chunk and the state stays Data.
                const std::size_t end =
                    at ? static_cast<std::size_t>(static_cast<const char*>(at) - in.data()) : n;
                out.append(in.data() + i, end - i);
                i = end;
                if (i < n) {
                    FState = TState::Mark;
                    ++i;
                }
                break;
            }
            case TState::Mark: {
                const char c = in[i++];
                if (c == kMark) {
                    out.push_back(kMark);
                    FState = TState::Data;
                } else if (c == '\0') {
                    FState = TState::MarkZero;
                } else {
                    // Not a mark: both bytes are data.
                    out.push_back(kMark);
                    // c cannot be 0xFF here, so it never starts another mark.
                    out.push_back(c);
                    FState = TState::Data;
                }
                break;
            }
            case TState::MarkZero: {
                const char c = in[i++];
                if (c == '\0') {
                    // With out empty at first, "A" FF 00 00 "B" records 1 and leaves "AB": the
                    // break falls before "B".
                    breaks.push_back(out.size());
                } else {
                    out.push_back(c);  // a byte received with an error: still a byte
                }
                FState = TState::Data;
                break;
            }
        }
    }
}
