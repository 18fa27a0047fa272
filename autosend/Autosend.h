// The automatic sender: the script with its cursor (the selected entry), the
// three pacing modes, the handshake and the answer buffer. The window owns the
// timer; Start/Stop/Running mirror its enabled flag.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TAutosendMode { None, Interval, Autotiming, Wait };

// The controls a step reads afresh (texts as the user sees them).
struct TAutosendControls {
    TAutosendMode Mode = TAutosendMode::Interval;
    std::string FileLineEnd;      // ComboBox6
    std::string Question;         // Edit6
    std::string QuestionLineEnd;  // ComboBox7
    std::string Answer;           // Edit7
    std::string AnswerLineEnd;    // ComboBox8
    std::string RetryAnswer;      // Edit10
    std::string RetryLineEnd;     // ComboBox9
    std::string RetryCount;       // Edit9, read with TextToIntOr(.., 20)
};

// What the engine needs of the window. All three must be set.
struct TAutosendPort {
    std::function<bool()> Connected;
    std::function<void(const std::string&)> Write;       // may throw; ends the step
    std::function<void(const std::string&)> AppendLine;  // a line of the output view
};

class TAutosendEngine {
  public:
    explicit TAutosendEngine(TAutosendPort port);

    // Replaces the script; no entry selected afterwards (also while running).
    void SetLines(std::vector<std::string> lines);
    const std::vector<std::string>& Lines() const { return FLines; }
    int Selected() const { return FSelected; }  // -1: none
    // Selects entry index, or none with -1. Any other value throws
    // std::out_of_range and leaves the selection as it was.
    void Select(int index);

    bool Running() const { return FRunning; }
    // Start steps after auto-connect and the interval: select the first entry
    // if none is selected and the list is not empty, empty the answer buffer,
    // retries 0, running.
    void Start();
    void Stop();  // running false; selection, buffer and retries stay

    // One step (Timer4Timer). hour/minute are the local time of day now.
    // Empty list: Stop. Port not connected: nothing (still running). Entries
    // but none selected (a file loaded while running): the first entry is
    // selected and the step goes on with it. Then the mode's work; each string
    // sent is written to the port, then traced as "Auto: " + bytes. An
    // exception from Write leaves the step at once and propagates; the engine
    // keeps running (Interval/Autotiming: the selection has not moved yet;
    // Wait's ready branch: selection, buffer and retries are already updated).
    void Step(const TAutosendControls& c, int hourNow, int minuteNow);

    // One received byte while running in Wait mode: a buffer holding 255
    // bytes or more is emptied first, then b is appended.
    void CollectAnswerChar(unsigned char b);

    const std::string& AnswerBuffer() const { return FAnswerBuffer; }
    std::int32_t Retries() const { return FRetries; }

    // Autotiming: is line s (with its line end) due at hourNow:minuteNow?
    // Under five characters, or no valid hh?mm in characters 1-2 and 4-5:
    // due at once; else due once the time of day has reached hh:mm.
    static bool IsDue(std::string_view s, int hourNow, int minuteNow);

    // Interval mode: seconds text -> timer interval in ms (the exact decimal
    // value times 1000, truncated) and the rewritten text (ms / 1000 in the
    // shortest form with decimalPoint: "1", "0.5", "1.234"). Accepted: blanks
    // around, optional sign, digits with decimalPoint as the only separator,
    // optional exponent (e/E, optional sign, digits). Throws
    // std::runtime_error "'<text>' is not a valid floating point value" for a
    // non-number, and "'<text>' is not a valid interval" for a negative value
    // or one whose milliseconds exceed 32 unsigned bits (such a value would
    // give a timer that fires continuously or never stops). 0 is accepted.
    struct TInterval {
        std::uint32_t Ms;
        std::string Text;
    };
    static TInterval ParseIntervalSeconds(std::string_view text, char decimalPoint);

    // Wait mode: step interval in ms from the text of Edit8, read with
    // TextToIntOr(.., 100); a negative number is treated like a non-number
    // and gives 100 ms. 0 is kept (a timer that never fires).
    static std::uint32_t WaitIntervalMs(std::string_view edit8);

  private:
    void Send(const std::string& x);
    void Advance();
    void Handshake(const TAutosendControls& c);
    TAutosendPort FPort;
    std::vector<std::string> FLines;
    int FSelected = -1;
    bool FRunning = false;
    std::string FAnswerBuffer;
    std::int32_t FRetries = 0;
};
