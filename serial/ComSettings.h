// Line settings of a serial port and the value names shown in the selectors
// and stored in the settings file. Plain data; no I/O.
#pragma once

#include <array>
#include <string>
#include <string_view>

enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };

// The four flags that the flow-control presets set.
struct TFlowFlags {
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool OutCTSFlow = false;
    bool XonXoffIn = false;
    bool XonXoffOut = false;
    bool operator==(const TFlowFlags&) const = default;
};

// Everything that configures the line. Value texts are the names of the tables
// below; the port applies them when it opens (or at once while it is open).
struct TComSettings {
    std::string Port = "COM1";
    std::string BaudRate = "38400";  // one of kBaudRateNames
    int CustomBaudRate = 9600;       // used when BaudRate is "Custom"
    std::string DataBits = "8";      // one of kDataBitsNames
    std::string StopBits = "2";      // one of kStopBitsNames
    std::string Parity = "None";     // one of kParityNames
    TFlowFlags Flow;
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrEnable;
    unsigned char XonChar = 17;
    unsigned char XoffChar = 19;
};

inline constexpr std::array<std::string_view, 16> kBaudRateNames = {
    "Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
    "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
inline constexpr std::array<std::string_view, 4> kDataBitsNames = {"5", "6", "7", "8"};
inline constexpr std::array<std::string_view, 3> kStopBitsNames = {"1", "1.5", "2"};
inline constexpr std::array<std::string_view, 5> kParityNames = {"None", "Odd", "Even", "Mark",
                                                                 "Space"};
inline constexpr std::array<std::string_view, 4> kFlowControlNames = {"Hardware", "Software",
                                                                      "None", "Custom"};

// Index of the first name equal to text without regard to ASCII letter case, or -1.
template <std::size_t N>
int FindValueName(const std::array<std::string_view, N>& names, std::string_view text);

// Summary of the flow flags: "Hardware", "Software", "None" or "Custom"
// (the first matching preset wins).
std::string FlowControlName(const TFlowFlags& flags);

// Sets the flags of the preset named (exact list text); "Custom" or any other
// text leaves them as they are.
void ApplyFlowPreset(std::string_view preset, TFlowFlags& flags);

// Case-insensitive ASCII comparison used for sorting port names and matching values.
int CompareTextNoCase(std::string_view a, std::string_view b);

template <std::size_t N>
int FindValueName(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (CompareTextNoCase(names[i], text) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
