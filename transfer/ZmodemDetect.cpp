/*
 * Matches the mark against a sliding six-byte tail that carries over between calls.
 */
#include "transfer/ZmodemDetect.h"

bool TZmodemStartDetector::Feed(std::string_view chunk) {
    bool found = false;
    for (char c : chunk) {
        FTail += c;
        if (FTail.size() > kMark.size()) FTail.erase(0, FTail.size() - kMark.size());
        if (FTail == kMark) {
            found = true;
            FTail.clear();
        }
    }
    // Six unmatched bytes shrink to five, as a later match needs a new byte.
    if (FTail.size() >= kMark.size()) FTail.erase(0, FTail.size() - (kMark.size() - 1));
    return found;
}
