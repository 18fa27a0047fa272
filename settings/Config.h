// Mapping between the settings file and the window's values: the port section
// "ComPort" and the program sections "Makro", "Test", "Terminal", "Autosend"
// (and "Send", "Plot", "Transfer", "Tap", "Frames", "Replies" when not at
// their defaults).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/ComSettings.h"
#include "settings/IniFile.h"

// The stored control values of a window.
struct TProgramValues {
    std::string Makro1Text, Makro1End = "none";
    std::string Makro2Text, Makro2End = "none";
    std::string Makro3Text, Makro3End = "none";
    std::string Makro4Text, Makro4End = "none";
    bool Echo = false;
    int TestInterval = 20;  // track bar position, 1..20 after load
    bool ShowHEX = false;
    bool ShowControlChars = false;
    bool ModeInterval = true;  // RadioButton1
    bool ModeAutotiming = false;
    bool ModeWait = false;
    std::string FileLineEnd = "CRLF", QuestionLineEnd = "CRLF", AnswerLineEnd = "CRLF",
                RetryLineEnd = "CRLF";
    std::string Interval = "1";  // Edit5
    std::string Question, Answer;
    std::string TestIntervalText = "100";  // Edit8
    std::string RetryCount = "20";         // Edit9
    std::string RetryAnswer;               // Edit10
    // [Send]: pacing delays (ms, 0..60000) and the break duration (ms,
    // 1..60000); settings keys only, written when not at their defaults.
    int CharDelay = 0;
    int LineDelay = 0;
    int BreakDuration = 250;

    // Port choice.
    bool Reconnect = false;  // [ComPort] Reconnect: reopen a lost port when it comes back
    // Input view timeline ([Terminal]; written only when not at the default
    // or already in the file, so older files stay as they were).
    bool Timestamps = false;
    bool ShowEvents = false;  // port opened/closed and modem-line changes
    bool ShowSent = false;
    bool ShowReconnectEvents = true;                      // port lost/back, lost bytes (no control)
    std::uint64_t HistoryLimit = std::uint64_t{1} << 30;  // bytes the view may hold
    bool AnsiColors = false;  // [Terminal] AnsiColors: SGR colours in the input view
    // [Terminal] FontSize: the views' font height in pixels (zoom), read
    // within kMinFontSize..kMaxFontSize (outside: clamped; not a number:
    // the default).
    int FontSize = kDefaultFontSize;
    static constexpr int kDefaultFontSize = 11;
    static constexpr int kMinFontSize = 6;
    static constexpr int kMaxFontSize = 72;
    // [Plot] History: samples the plot keeps per series (a positive integer;
    // anything else reads as the default); written only when not at the
    // default or already in the file.
    std::uint64_t PlotHistory = 1000000;
    // [Transfer] Inject: faults a protocol send puts in its blocks,
    // "drop:N,corrupt:N,delay:MS" (transfer/Transfer.h); "" none. Kept as
    // text (the window checks it); written only when set or already in the file.
    std::string TransferInject;
    // [Tap] SideB, Gap: the Tap panel's side B (a port name) and gap (ms,
    // "" for 3.5 character times); each written only when set or already in
    // the file.
    std::string TapSideB;
    std::string TapGapMs;
    // [Frames]: how received bytes are cut into frames and read, as the
    // Frames panel's tokens: Mode off|gap|delim|slip|cobs|fixed, Gap "auto"
    // or milliseconds, Delimiter hex bytes, Length bytes, Check a check token
    // (frames/Checks.h) or "", Decoder modbus|nmea|slip|cobs|hex or "". Kept
    // as text (the window checks them); each key written only when not at
    // its default or already in the file.
    std::string FramesMode = "off";
    std::string FramesGap = "auto";
    std::string FramesDelimiter = "0D 0A";
    std::string FramesLength = "8";
    std::string FramesCheck;
    std::string FramesDecoder;
    // [Replies]: the reply rules' texts (Rule1, Rule2, ... read up to the
    // first missing or empty key) and the register table's text (Registers,
    // "" none), as frames/Replies.h reads them. Written only when there are
    // rules or a table, or the file has the keys: an empty Rule key after the
    // last rule only where the file had one (so an older, longer list ends).
    std::vector<std::string> ReplyRules;
    std::string ReplyRegisters;

    bool operator==(const TProgramValues&) const = default;
};

// Reads the port section, current values as defaults, fallbacks for texts
// outside their lists (value names matched without regard to letter case),
// and applies the values to port together at the end. "CustomBaudRate" is
// read only when the rate loaded is "Custom" (9600 when absent or not an
// integer). "FlowControl" "Hardware", "Software" or "None" sets the four flow
// flags; "Custom" or an unknown text leaves them. Throws
// std::runtime_error("Failed to load settings") on any failure inside; port
// is then unchanged.
void LoadPortSection(const TIniFile& ini, TComSettings& port);
// Writes the port section keys in their order: Port, BaudRate, CustomBaudRate
// (only for "Custom"), StopBits, DataBits, Parity, FlowControl (the preset
// name that the four flow flags match).
void StorePortSection(TIniFile& ini, const TComSettings& port);

// Reads the program sections with their absent-key defaults; clamps the
// probe rate to 1..20 and resolves the three mode buttons as one group:
// "Wait" true gives Wait only; else "Autotiming" true gives Autotiming only;
// else Interval when the [Autosend] "Interval" value reads true (Boolean,
// default true); else no mode.
TProgramValues LoadProgramSections(const TIniFile& ini);
// Writes the program keys in their order; [Autosend] "Interval" holds the
// interval text, the Interval mode itself is stored under no key.
void StoreProgramSections(TIniFile& ini, const TProgramValues& v);

// Whole load and save against the file at path, with the error texts the
// user sees (all std::runtime_error).
// Load: a missing or broken file gives the defaults; a failure in the port
// section is "Failed to load settings" and the program sections are then not
// read.
// Save: a file that cannot be replaced (read-only, a folder, a missing or
// read-only folder) is "Failed to store settings" with nothing written; a
// failure while writing the new file is "Unable to write to <path>". Either
// way the old file stays as it was. more, when given, writes further
// sections into the same file before it is committed (the window's send
// line history).
void LoadConfigFile(const std::string& path, TComSettings& port, TProgramValues& values);
void SaveConfigFile(const std::string& path, const TComSettings& port, const TProgramValues& values,
                    const std::function<void(TIniFile&)>& more = {});
