// TZmodemStartDetector: notices a ZMODEM sender starting on the far end.
//
// A ZMODEM sender opens with "rz\r" and a ZRQINIT header in hex form, which
// begins with the auto-start mark "**" ZDLE "B00" (ZDLE is 0x18). A window or
// kavlin-cli feeds it every received chunk (the mark may be split anywhere
// across chunks) and offers to receive when Feed returns true. It keeps only
// the last five bytes; it never fails. Called on the owner's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TZmodemStartDetector {
  public:
    static constexpr std::string_view kMark{
        "**\x18"
        "B00",
        6};

    // True when the mark ends inside this chunk (once per mark).
    bool Feed(std::string_view chunk);
    // Forgets a partly seen mark (after the port changed, say).
    void Reset() { FTail.clear(); }

  private:
    std::string FTail;  // the last bytes seen, at most kMark.size() - 1
};
