// Link-test client state: the probe letters, the per-letter tables, the probe
// recogniser and the statistics shown on every tick. Tick counts are passed
// in, so a test can set the clock (also across the 32-bit wrap).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TLinkProbe {
  public:
    // Start: letter 64, tables zero, parse state 0, probe seen, running.
    void Start();
    // Stop: not running; tables kept so the statistics stay on show.
    void Stop();
    bool Running() const { return FTestRunning; }

    // What one statistics tick shows (steps 1..4 of the tick).
    struct TStats {
        std::int32_t Out = 0;
        std::int32_t In = 0;
        std::string OutText, InText, LostText;  // plain decimal
        std::string DelayText;                  // "<avg> ms" or "N/A"
        std::optional<std::string>
            ErrorText;           // "<rate>%"; empty when Out is 0 (label keeps its text)
        bool ProbeSeen = false;  // lamp Shape3
    };
    // Steps 1..6: the figures, then clears FProbeSeen. decimalPoint is the
    // locale's decimal separator.
    TStats Tick(char decimalPoint);

    // Step 7, before the write: advances the letter (after "Y" comes "A") and
    // returns the probe "Hello " + letter + LF.
    std::string NextProbe();
    // Step 7, after the write returned: record the sending tick of the current letter.
    void ProbeSent(std::uint32_t tick);

    // One received byte, taken at the given tick; ignored while not running.
    void ParseTestChar(unsigned char b, std::uint32_t tick);

    // (Out - In) * 100 in 32 bits divided by Out, fixed with two decimals,
    // halves away from zero, then "%". Out must not be 0.
    static std::string FormatErrorRate(std::int32_t out, std::int32_t in, char decimalPoint);
    // Timer interval in ms for a slider position 1..20: 1000 / position.
    static int IntervalForPosition(int position);

    // Read access for tests and the window; a letter outside "A".."Z" throws
    // std::out_of_range.
    unsigned char TestLetter() const { return FTestLetter; }
    int ParseState() const { return FParseState; }
    bool ProbeSeen() const { return FProbeSeen; }
    std::int32_t SentCount(char letter) const { return FSentCount.at(Idx(letter)); }
    std::int32_t RecvCount(char letter) const { return FRecvCount.at(Idx(letter)); }
    std::uint32_t SentTick(char letter) const { return FSentTick.at(Idx(letter)); }
    std::int32_t Delay(char letter) const { return FDelay.at(Idx(letter)); }

  private:
    static std::size_t Idx(char letter);
    bool FTestRunning = false;
    unsigned char FTestLetter = 0;
    int FParseState = 0;
    std::array<std::int32_t, 26> FSentCount{};
    std::array<std::int32_t, 26> FRecvCount{};
    std::array<std::uint32_t, 26> FSentTick{};
    std::array<std::int32_t, 26> FDelay{};
    bool FProbeSeen = false;
};
