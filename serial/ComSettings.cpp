/*
 * Maps the four flow flags to a preset name and back through one shared set of constants, and
 * orders text ignoring ASCII case.
 */
#include "serial/ComSettings.h"

#include <algorithm>
#include <cstddef>

namespace {

// Values follow the member order of TFlowFlags; swapping its bools would still compile but change
// these presets.
constexpr TFlowFlags kHardware{TRTSFlowControl::rtsHandshake, true, false, false};
constexpr TFlowFlags kSoftware{TRTSFlowControl::rtsDisable, false, true, true};
constexpr TFlowFlags kNone{TRTSFlowControl::rtsDisable, false, false, false};

unsigned char LowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

// Every flag must match, so rtsEnable with the rest off yields "Custom".
std::string FlowControlName(const TFlowFlags& flags) {
    if (flags == kHardware) {
        return "Hardware";
    }
    if (flags == kSoftware) {
        return "Software";
    }
    if (flags == kNone) {
        return "None";
    }
    return "Custom";
}

void ApplyFlowPreset(std::string_view preset, TFlowFlags& flags) {
    if (preset == "Hardware") {
        flags = kHardware;
    } else if (preset == "Software") {
        flags = kSoftware;
    } else if (preset == "None") {
        flags = kNone;
    }
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned bytes make non-ASCII characters sort after ASCII ones.
        const unsigned char ca = LowerAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = LowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    // With an equal common prefix the shorter text sorts first: "com1" precedes "COM10", yet
    // "COM10" precedes "COM2".
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}
