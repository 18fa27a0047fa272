/*
 * Builds the short text by finding each setting's index in its name list; a negative index means
 * the value is not listed.
 */
#include "serial/LineSummary.h"

std::string LineSummary(const TComSettings& s) {
    const int data = FindValueName(kDataBitsNames, s.DataBits);
    const int parity = FindValueName(kParityNames, s.Parity);
    const int stop = FindValueName(kStopBitsNames, s.StopBits);
    std::string text = data < 0 ? "?" : std::string(kDataBitsNames[static_cast<std::size_t>(data)]);
    // Index 2 gives 'E', so kParityNames must keep the order of these letters.
    text += parity < 0 ? '?' : "NOEMS"[parity];
    text += stop < 0 ? "?" : std::string(kStopBitsNames[static_cast<std::size_t>(stop)]);
    return text;
}
