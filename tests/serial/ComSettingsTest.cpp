/*
 * Checks the settings helpers on plain values, without opening a device. Flow presets are written
 * into a TFlowFlags and read back as a name, so the two directions are held to each other; text
 * comparison is judged by sign and name lookup by index. Each test builds its own values, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "serial/ComSettings.h"

namespace {

using R = TRTSFlowControl;

TEST(FlowControlTest, PresetsSetTheFourFlagsAndNameThemBack) {
    struct TCase {
        const char* Preset;
        TFlowFlags Flags;
    };
    const TCase cases[] = {
        {"Hardware", {R::rtsHandshake, true, false, false}},
        {"Software", {R::rtsDisable, false, true, true}},
        {"None", {R::rtsDisable, false, false, false}},
    };
    for (const TCase& c : cases) {
        // These flags match no preset, so a preset that changed nothing would fail. Software, for
        // one, has to change the RTS mode and the second and fourth flags.
        TFlowFlags f{R::rtsEnable, true, true, false};
        ApplyFlowPreset(c.Preset, f);
        EXPECT_EQ(f, c.Flags) << c.Preset;
        EXPECT_EQ(FlowControlName(f), c.Preset);
    }
}

TEST(FlowControlTest, OtherTextsLeaveTheFlags) {
    const TFlowFlags start{R::rtsToggle, true, false, true};
    // Preset names must match exactly, case and trailing blank included; other text changes
    // nothing.
    for (const char* text : {"Custom", "hardware", "", "Hardware "}) {
        TFlowFlags f = start;
        ApplyFlowPreset(text, f);
        EXPECT_EQ(f, start) << text;
    }
}

TEST(FlowControlTest, MixedFlagsReadAsCustom) {
    const TFlowFlags cases[] = {
        {R::rtsEnable, false, false, false},  // RTS enable is not "None"
        {R::rtsHandshake, false, false, false}, {R::rtsDisable, true, false, false},
        {R::rtsDisable, false, true, false},    {R::rtsHandshake, true, true, true},
        {R::rtsToggle, false, true, true},
    };
    for (const TFlowFlags& f : cases) {
        EXPECT_EQ(FlowControlName(f), "Custom");
    }
}

TEST(CompareTextNoCaseTest, OrdersAsciiWithoutCase) {
    struct TCase {
        const char* A;
        const char* B;
        int Sign;
    };
    const TCase cases[] = {
        {"COM10", "COM2", -1},
        {"com1", "COM1", 0},
        {"ttyS0", "ttyUSB0", -1},
        {"a", "ab", -1},
        {"", "", 0},
        {"B", "a", 1},
        {"[", "a", -1},        // folding is to lower case:
                               // '[' (0x5B) < 'a'
        {"\xC4", "\xE4", -1},  // bytes above 127 are not folded
    };
    for (const TCase& c : cases) {
        const int r = CompareTextNoCase(c.A, c.B);
        // Just the sign counts, so results of -7 and -1 both become -1. COM10 sorts before COM2
        // because '1' is below '2': digits are not read as numbers.
        EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
        const int back = CompareTextNoCase(c.B, c.A);
        EXPECT_EQ((back > 0) - (back < 0), -c.Sign) << c.B << " vs " << c.A;
    }
}

TEST(FindValueNameTest, MatchesWithoutCase) {
    // Index 0 is a valid match, so a failed lookup is told by -1, not by zero.
    EXPECT_EQ(FindValueName(kBaudRateNames, "custom"), 0);
    EXPECT_EQ(FindValueName(kBaudRateNames, "115200"), 13);
    EXPECT_EQ(FindValueName(kParityNames, "SPACE"), 4);
    EXPECT_EQ(FindValueName(kDataBitsNames, "9"), -1);
    EXPECT_EQ(FindValueName(kStopBitsNames, ""), -1);
}

TEST(ComSettingsTest, StartValues) {
    const TComSettings s;
    EXPECT_EQ(s.Port, "COM1");
    EXPECT_EQ(s.BaudRate, "38400");
    EXPECT_EQ(s.CustomBaudRate, 9600);
    EXPECT_EQ(s.StopBits, "2");
    EXPECT_EQ(FlowControlName(s.Flow), "None");
    EXPECT_EQ(s.ControlDTR, TDTRFlowControl::dtrEnable);
}

}  // namespace
