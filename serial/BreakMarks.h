// TBreakMarks: reads the received stream of a termios port that marks what
// it received with PARMRK (IGNBRK, BRKINT, INPCK and ISTRIP off), and gives
// back the bytes as they came over the line and each break at its place.
//
// In that stream the byte 0xFF introduces a mark:
//   FF FF     the data byte 0xFF
//   FF 00 00  a break (the line held at space for longer than a character)
//   FF 00 X   the byte X with a framing or parity error (only with INPCK,
//             which the port leaves off; X is passed as data)
// A 0xFF followed by any other byte was not marked (it was read before the
// marks were switched on): both bytes are data, so a switch at a moment when
// bytes are on their way garbles nothing but an FF FF or FF 00 00 that was
// exactly in flight.
//
// Plain C++, chunk by chunk: a mark cut between two reads is held until the
// next one, so any split of the stream gives the same bytes and breaks (the
// fuzz target break_marks checks this against a byte-by-byte reference).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TBreakMarks {
  public:
    // Decodes one read: appends its data bytes to out and, for each break,
    // the size out had at the break (a place in out) to breaks. Bytes of a
    // mark that the read cut off wait for the next call.
    void Decode(std::string_view in, std::string& out, std::vector<std::size_t>& breaks);
    // Forgets a mark cut off at the end of the last read.
    void Reset() { FState = TState::Data; }
    // True while the start of a mark waits for the next read.
    bool Holding() const { return FState != TState::Data; }

  private:
    enum class TState { Data, Mark, MarkZero };  // after nothing, FF, FF 00
    TState FState = TState::Data;
};
