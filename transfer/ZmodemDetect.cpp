#include "transfer/ZmodemDetect.h"

// The mark cannot overlap itself (no proper suffix of it is a prefix), so a
// search that goes on after each mark finds what a byte-by-byte scan finds.
// A chunk is searched whole; only a mark that begins in the kept tail is
// looked for in the tail and the chunk's first bytes.
bool TZmodemStartDetector::Feed(std::string_view chunk) {
    constexpr std::size_t kKeep = kMark.size() - 1;
    bool found = false;
    std::size_t from = 0;  // chunk bytes before it lie in a mark found, or were searched
    if (!FTail.empty()) {
        std::string joint = FTail;
        joint.append(chunk.substr(0, kKeep));
        const std::size_t at = joint.find(kMark);
        if (at != std::string::npos) {
            found = true;
            from = at + kMark.size() - FTail.size();
            FTail.clear();
        }
    }
    for (std::size_t at; (at = chunk.find(kMark, from)) != std::string_view::npos;) {
        found = true;
        from = at + kMark.size();
        FTail.clear();
    }
    // Keep the last bytes after the last mark: a mark may begin there.
    const std::string_view rest = chunk.substr(from);
    if (rest.size() >= kKeep) {
        FTail.assign(rest.substr(rest.size() - kKeep));
    } else {
        FTail.append(rest);
        if (FTail.size() > kKeep) FTail.erase(0, FTail.size() - kKeep);
    }
    return found;
}
