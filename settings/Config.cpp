/*
 * Maps settings between the INI text held by a TIniFile and two structures, TComSettings for the
 * port and TProgramValues for the window. Loading fills every field with a stored, fallback or
 * clamped value. Storing edits the lines in memory, and nothing reaches the disk until
 * SaveConfigFile commits them. Tables of TTextKey rows drive the text keys of [Makro], [Autosend]
 * and [Frames] in both directions. Two writing rules coexist: older keys are written on every
 * save, while most newer ones are skipped as long as they are at their default and absent from the
 * file.
 */
#include "settings/Config.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kPortSection = "ComPort";
constexpr const char* kMakro = "Makro";
constexpr const char* kTest = "Test";
constexpr const char* kTerminal = "Terminal";
constexpr const char* kAutosend = "Autosend";
constexpr const char* kSend = "Send";          // pacing and break
constexpr const char* kPlot = "Plot";          // the plot's history
constexpr const char* kTransfer = "Transfer";  // file transfers with a protocol
constexpr const char* kTap = "Tap";            // the Tap panel's choices
constexpr const char* kFrames = "Frames";      // framing, check and decoder
constexpr const char* kReplies = "Replies";    // reply rules and the register table
// Upper bound in milliseconds, shared by both pacing delays and the break duration.
constexpr int kSendDelayMax = 60000;

constexpr int kDefaultCustomBaudRate = 9600;
constexpr int kProbeRateMin = 1;
constexpr int kProbeRateMax = 20;
constexpr int kProbeRateAbsent = 100;  // limited to kProbeRateMax by the track bar

// The list entry equal to text (letter case ignored), or fallback.
template <std::size_t N>
std::string ValueName(const std::array<std::string_view, N>& names, std::string_view text,
                      std::string_view fallback) {
    // A negative index means no match. The result has the list's spelling, so callers can compare
    // it exactly; fallback itself is not checked against the list.
    const int i = FindValueName(names, text);
    return std::string(i < 0 ? fallback : names[static_cast<std::size_t>(i)]);
}

// The list's own spelling of text when it holds it; text otherwise.
template <std::size_t N>
std::string Spelled(const std::array<std::string_view, N>& names, const std::string& text) {
    // Text is its own fallback, so a value outside the list is stored as it stands rather than
    // replaced.
    return ValueName(names, text, text);
}

// One key of the program sections: where it lives and which field it holds.
struct TTextKey {
    const char* Section;
    const char* Key;
    // A pointer to member ties the row to a field but to no object, so one table serves both
    // reading into and writing from any TProgramValues.
    std::string TProgramValues::*Field;
    // The value read when the key is missing. Keep it equal to the field's initialiser in
    // TProgramValues, or a fresh object and an empty file would give different settings.
    const char* Absent;
};

// The text keys of [Makro], all read and written in this order.
constexpr TTextKey kMakroKeys[] = {
    {kMakro, "Makro1Text", &TProgramValues::Makro1Text, ""},
    {kMakro, "Makro1End", &TProgramValues::Makro1End, "none"},
    {kMakro, "Makro2Text", &TProgramValues::Makro2Text, ""},
    {kMakro, "Makro2End", &TProgramValues::Makro2End, "none"},
    {kMakro, "Makro3Text", &TProgramValues::Makro3Text, ""},
    {kMakro, "Makro3End", &TProgramValues::Makro3End, "none"},
    {kMakro, "Makro4Text", &TProgramValues::Makro4Text, ""},
    {kMakro, "Makro4End", &TProgramValues::Makro4End, "none"},
};

// The text keys of [Autosend], after its two mode keys, in file order.
constexpr TTextKey kAutosendKeys[] = {
    {kAutosend, "FileLineEnd", &TProgramValues::FileLineEnd, "CRLF"},
    {kAutosend, "QuestionLineEnd", &TProgramValues::QuestionLineEnd, "CRLF"},
    {kAutosend, "AnswerLineEnd", &TProgramValues::AnswerLineEnd, "CRLF"},
    {kAutosend, "RetryLineEnd", &TProgramValues::RetryLineEnd, "CRLF"},
    {kAutosend, "Interval", &TProgramValues::Interval, "1"},
    {kAutosend, "Question", &TProgramValues::Question, ""},
    {kAutosend, "Answer", &TProgramValues::Answer, ""},
    {kAutosend, "TestInterval", &TProgramValues::TestIntervalText, "100"},
    {kAutosend, "RetryCount", &TProgramValues::RetryCount, "20"},
    {kAutosend, "RetryAnswer", &TProgramValues::RetryAnswer, ""},
};

// The keys of [Frames], in file order; each written only when not at its
// default or already in the file.
constexpr TTextKey kFramesKeys[] = {
    {kFrames, "Mode", &TProgramValues::FramesMode, "off"},
    {kFrames, "Gap", &TProgramValues::FramesGap, "auto"},
    {kFrames, "Delimiter", &TProgramValues::FramesDelimiter, "0D 0A"},
    {kFrames, "Length", &TProgramValues::FramesLength, "8"},
    {kFrames, "Check", &TProgramValues::FramesCheck, ""},
    {kFrames, "Decoder", &TProgramValues::FramesDecoder, ""},
};

// TIniFile splits its text at line feeds, so no value read from a file contains one. Getting the
// "\n" default back therefore means the key is missing, while a key with an empty value still
// counts as present.
bool HasKey(const TIniFile& ini, const char* section, const std::string& key) {
    return ini.ReadString(section, key, "\n") != "\n";
}

// The auto parameter takes the table by reference with its length, so tables of different sizes
// work. Every listed field is overwritten, with Absent where the key is missing.
void ReadTexts(const TIniFile& ini, const auto& keys, TProgramValues& v) {
    for (const TTextKey& k : keys) {
        v.*k.Field = ini.ReadString(k.Section, k.Key, k.Absent);
    }
}

void WriteTexts(TIniFile& ini, const auto& keys, const TProgramValues& v) {
    for (const TTextKey& k : keys) {
        ini.WriteString(k.Section, k.Key, v.*k.Field);
    }
}

}  // namespace

void LoadPortSection(const TIniFile& ini, TComSettings& port) {
    try {
        // Reads go into a copy that is moved into port as the last step, so an exception halfway
        // leaves the caller's settings whole.
        TComSettings p = port;
        p.Port = ini.ReadString(kPortSection, "Port", port.Port);
        // Two defaults apply in turn: a missing key takes the port's current rate, then whichever
        // text results must be in the list or it becomes "9600". The other listed values below
        // work the same way.
        p.BaudRate = ValueName(kBaudRateNames,
                               ini.ReadString(kPortSection, "BaudRate", port.BaudRate), "9600");
        // The exact comparison works because ValueName has already turned "custom" into the list's
        // "Custom". For other rates the copy keeps the port's earlier custom rate.
        if (p.BaudRate == "Custom") {
            p.CustomBaudRate =
                ini.ReadInteger(kPortSection, "CustomBaudRate", kDefaultCustomBaudRate);
        }
        p.StopBits =
            ValueName(kStopBitsNames, ini.ReadString(kPortSection, "StopBits", port.StopBits), "1");
        p.DataBits =
            ValueName(kDataBitsNames, ini.ReadString(kPortSection, "DataBits", port.DataBits), "8");
        p.Parity =
            ValueName(kParityNames, ini.ReadString(kPortSection, "Parity", port.Parity), "None");
        // With no key, the current flags supply their own preset name, so the flow setting stays
        // as it was.
        const std::string flow = ValueName(
            kFlowControlNames,
            ini.ReadString(kPortSection, "FlowControl", FlowControlName(port.Flow)), "Custom");
        ApplyFlowPreset(flow, p.Flow);
        port = std::move(p);
    } catch (...) {
        throw std::runtime_error("Failed to load settings");
    }
}

void StorePortSection(TIniFile& ini, const TComSettings& port) {
    const std::string rate = Spelled(kBaudRateNames, port.BaudRate);
    ini.WriteString(kPortSection, "Port", port.Port);
    ini.WriteString(kPortSection, "BaudRate", rate);
    // For a listed rate a CustomBaudRate line already in the file is left alone, so the number is
    // still there if the user returns to "Custom".
    if (rate == "Custom") {
        ini.WriteInteger(kPortSection, "CustomBaudRate", port.CustomBaudRate);
    }
    ini.WriteString(kPortSection, "StopBits", Spelled(kStopBitsNames, port.StopBits));
    ini.WriteString(kPortSection, "DataBits", Spelled(kDataBitsNames, port.DataBits));
    ini.WriteString(kPortSection, "Parity", Spelled(kParityNames, port.Parity));
    ini.WriteString(kPortSection, "FlowControl", FlowControlName(port.Flow));
}

TProgramValues LoadProgramSections(const TIniFile& ini) {
    TProgramValues v;
    ReadTexts(ini, kMakroKeys, v);

    v.Echo = ini.ReadBool(kTest, "Echo", false);
    // A missing or non-numeric value reads as 100 and is clamped to 20; a stored 0 becomes 1.
    v.TestInterval = std::clamp(ini.ReadInteger(kTest, "Interval", kProbeRateAbsent), kProbeRateMin,
                                kProbeRateMax);

    v.ShowHEX = ini.ReadBool(kTerminal, "ShowHEX", false);
    v.ShowControlChars = ini.ReadBool(kTerminal, "ShowControlChars", false);
    v.Timestamps = ini.ReadBool(kTerminal, "Timestamps", false);
    v.ShowEvents = ini.ReadBool(kTerminal, "ShowEvents", false);
    v.ShowSent = ini.ReadBool(kTerminal, "ShowSent", false);
    v.ShowReconnectEvents = ini.ReadBool(kTerminal, "ShowReconnectEvents", true);
    {
        const std::string limit = ini.ReadString(kTerminal, "HistoryLimit", "");
        char* end = nullptr;
        const unsigned long long n = std::strtoull(limit.c_str(), &end, 10);
        // The whole text must be a positive number: "500x" stops at the x and keeps the default. A
        // leading minus is refused because strtoull would wrap -1 to a huge count.
        if (!limit.empty() && end && *end == 0 && n > 0 && limit[0] != '-') v.HistoryLimit = n;
    }
    v.AnsiColors = ini.ReadBool(kTerminal, "AnsiColors", false);
    v.FontSize =
        std::clamp(ini.ReadInteger(kTerminal, "FontSize", TProgramValues::kDefaultFontSize),
                   TProgramValues::kMinFontSize, TProgramValues::kMaxFontSize);

    // The three mode buttons are one group, set in the order Interval,
    // Autotiming, Wait: a later button that comes on switches the others off.
    const bool interval = ini.ReadBool(kAutosend, "Interval", true);
    const bool autotiming = ini.ReadBool(kAutosend, "Autotiming", false);
    const bool wait = ini.ReadBool(kAutosend, "Wait", false);
    v.ModeWait = wait;
    v.ModeAutotiming = autotiming && !wait;
    // [Autosend] Interval is read twice, here as a Boolean and below as the interval text. A text
    // of "5" therefore counts as true, and "0" leaves no mode on when the other two are off.
    v.ModeInterval = interval && !autotiming && !wait;

    ReadTexts(ini, kAutosendKeys, v);

    // Stored in the port's section but kept in TProgramValues, so it is handled here and not in
    // LoadPortSection.
    v.Reconnect = ini.ReadBool(kPortSection, "Reconnect", false);
    v.CharDelay = std::clamp(ini.ReadInteger(kSend, "CharDelay", 0), 0, kSendDelayMax);
    v.LineDelay = std::clamp(ini.ReadInteger(kSend, "LineDelay", 0), 0, kSendDelayMax);
    // Unlike the delays, a break cannot be zero: 0 becomes 1, and 70000 becomes 60000.
    v.BreakDuration = std::clamp(ini.ReadInteger(kSend, "BreakDuration", 250), 1, kSendDelayMax);
    {
        const std::string history = ini.ReadString(kPlot, "History", "");
        char* end = nullptr;
        const unsigned long long n = std::strtoull(history.c_str(), &end, 10);
        if (!history.empty() && end && *end == 0 && n > 0 && history[0] != '-') v.PlotHistory = n;
    }
    v.TransferInject = ini.ReadString(kTransfer, "Inject", "");
    v.TapSideB = ini.ReadString(kTap, "SideB", "");
    v.TapGapMs = ini.ReadString(kTap, "Gap", "");
    ReadTexts(ini, kFramesKeys, v);
    // Numbering must have no gaps: with Rule1, Rule2 and Rule4 in the file, two rules are loaded.
    for (int n = 1;; ++n) {
        std::string rule = ini.ReadString(kReplies, "Rule" + std::to_string(n), "");
        if (rule.empty()) break;
        v.ReplyRules.push_back(std::move(rule));
    }
    v.ReplyRegisters = ini.ReadString(kReplies, "Registers", "");
    return v;
}

void StoreProgramSections(TIniFile& ini, const TProgramValues& v) {
    WriteTexts(ini, kMakroKeys, v);
    ini.WriteBool(kTest, "Echo", v.Echo);
    ini.WriteInteger(kTest, "Interval", v.TestInterval);
    ini.WriteBool(kTerminal, "ShowHEX", v.ShowHEX);
    ini.WriteBool(kTerminal, "ShowControlChars", v.ShowControlChars);
    const TProgramValues defaults;
    // Newer keys: written when not at the default or already in the file.
    const auto writeIf = [&ini](const char* key, bool atDefault, const std::string& text) {
        // A missing key reads back as the "\x01" default. A key that is present is rewritten even
        // at its default, otherwise switching a flag off would leave the old "1" in the file.
        if (atDefault && ini.ReadString(kTerminal, key, "\x01") == "\x01") return;
        ini.WriteString(kTerminal, key, text);
    };
    // Gives the same texts as WriteBool, so ReadBool reads them back.
    const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    writeIf("Timestamps", v.Timestamps == defaults.Timestamps, flag(v.Timestamps));
    writeIf("ShowEvents", v.ShowEvents == defaults.ShowEvents, flag(v.ShowEvents));
    writeIf("ShowSent", v.ShowSent == defaults.ShowSent, flag(v.ShowSent));
    writeIf("ShowReconnectEvents", v.ShowReconnectEvents == defaults.ShowReconnectEvents,
            flag(v.ShowReconnectEvents));
    writeIf("HistoryLimit", v.HistoryLimit == defaults.HistoryLimit,
            std::to_string(v.HistoryLimit));
    writeIf("AnsiColors", v.AnsiColors == defaults.AnsiColors, flag(v.AnsiColors));
    writeIf("FontSize", v.FontSize == defaults.FontSize, std::to_string(v.FontSize));
    ini.WriteBool(kAutosend, "Autotiming", v.ModeAutotiming);
    ini.WriteBool(kAutosend, "Wait", v.ModeWait);
    WriteTexts(ini, kAutosendKeys, v);
    // Written once it was switched on, so a file of the old program keeps its lines.
    if (v.Reconnect || ini.ReadString(kPortSection, "Reconnect", "\n") != "\n") {
        ini.WriteBool(kPortSection, "Reconnect", v.Reconnect);
    }
    // [Send] has no controls: its keys are written only when not at their
    // defaults, so a file without them stays as it was.
    if (v.CharDelay != 0) ini.WriteInteger(kSend, "CharDelay", v.CharDelay);
    if (v.LineDelay != 0) ini.WriteInteger(kSend, "LineDelay", v.LineDelay);
    if (v.BreakDuration != 250) ini.WriteInteger(kSend, "BreakDuration", v.BreakDuration);
    if (v.PlotHistory != TProgramValues{}.PlotHistory ||
        ini.ReadString(kPlot, "History", "\n") != "\n") {
        ini.WriteString(kPlot, "History", std::to_string(v.PlotHistory));
    }
    if (!v.TransferInject.empty() || ini.ReadString(kTransfer, "Inject", "\n") != "\n") {
        ini.WriteString(kTransfer, "Inject", v.TransferInject);
    }
    for (const auto& [key, value] : {std::pair{"SideB", &v.TapSideB}, {"Gap", &v.TapGapMs}}) {
        if (!value->empty() || ini.ReadString(kTap, key, "\n") != "\n")
            ini.WriteString(kTap, key, *value);
    }
    for (const TTextKey& k : kFramesKeys) {
        const std::string& value = v.*k.Field;
        // Length "8" with no key writes nothing and "16" adds the key; going back to "8" then
        // updates that key.
        if (value != k.Absent || HasKey(ini, k.Section, k.Key)) {
            ini.WriteString(k.Section, k.Key, value);
        }
    }
    // Runs one step past the last rule to end a longer list from an earlier save. With two rules
    // and Rule1 to Rule4 in the file, Rule3 is blanked and Rule4 stays, but loading stops at
    // Rule3.
    for (std::size_t i = 0; i <= v.ReplyRules.size(); ++i) {
        const std::string key = "Rule" + std::to_string(i + 1);
        if (i < v.ReplyRules.size()) {
            ini.WriteString(kReplies, key, v.ReplyRules[i]);
        } else if (HasKey(ini, kReplies, key)) {
            ini.WriteString(kReplies, key, "");  // the list ends here
        }
    }
    if (!v.ReplyRegisters.empty() || HasKey(ini, kReplies, "Registers")) {
        ini.WriteString(kReplies, "Registers", v.ReplyRegisters);
    }
}

void LoadConfigFile(const std::string& path, TComSettings& port, TProgramValues& values) {
    const TIniFile ini(path);
    // Goes first, so a throw here leaves values untouched. For a file that cannot be read, the
    // port's current settings act as the defaults.
    LoadPortSection(ini, port);
    values = LoadProgramSections(ini);
}

void SaveConfigFile(const std::string& path, const TComSettings& port, const TProgramValues& values,
                    const std::function<void(TIniFile&)>& more) {
    // Starts from the existing file's lines, so comments and unknown keys survive the save.
    TIniFile ini(path);
    // Checked before any edit to report the common failures early; Commit can still fail later and
    // has its own message.
    if (!ini.CanWrite()) {
        throw std::runtime_error("Failed to store settings");
    }
    StorePortSection(ini, port);
    StoreProgramSections(ini, values);
    // Must come before Commit so that the extra sections land in the same replacement of the file.
    // An exception from it passes to the caller with nothing written.
    if (more) more(ini);
    try {
        ini.Commit();
    } catch (const std::exception&) {
        // The system's reason is dropped here; the user sees the path.
        throw std::runtime_error("Unable to write to " + path);
    }
}
