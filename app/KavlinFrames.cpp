// The Frames panel on the window's session: its watch attached while
// framing or replies are on, each frame shown as one line of the receive view
// (a bad one in its own colour, the decoder's fields in the line's tooltip)
// and of a text log, each reply as a sent line, the watch's notices as marked
// lines. A raw log keeps every received byte, framed or not
// (KavlinSession.cpp).
#include <string_view>

#include "app/FramesPanel.h"
#include "app/Kavlin.h"
#include "app/Views.h"
#include "base/TimeOfDay.h"
#include "frames/FrameWatch.h"
#include "terminal/InputView.h"

namespace {

// A frame's or a reply's line without its time of day: the text log writes
// its own ("12:34:56.789  8 bytes ..." gives "8 bytes ...").
std::string_view AfterTime(std::string_view line) {
    const std::size_t gap = line.find("  ");
    return gap == std::string_view::npos ? line : line.substr(gap + 2);
}

}  // namespace

void TKavlin::BuildFrames() {
    TFramesPanel& p = *FFramesPanel;
    p.LineTiming = [this] { return LineTimingOf(Port().Settings()); };
    p.OnActive = [this](bool on) { FFramesPanel->Watch().Attach(on ? FSession.get() : nullptr); };
    p.OnFrame = [this](const TFrameRecord& r) { FrameShown(r); };
    p.OnReply = [this](const TReplyRecord& r) { ReplyShown(r); };
    p.OnNotice = [this](const std::string& text) { TimelineEvent(text, TEventClass::Notice); };
    FViews->Input->LineToolTip = [this](std::size_t i) {
        const std::string tip = FFramesPanel->LineToolTip(FRxView.LineNumber(i));
        return QString::fromLatin1(tip.data(), static_cast<qsizetype>(tip.size()));
    };
}

void TKavlin::ShowHideFrames() {
    TogglePanel(FFramesPanel);
    FFramesPanel->PanelShown(!FFramesPanel->isHidden());
}

void TKavlin::FrameShown(const TFrameRecord& r) {
    // Framing off: the watch cuts lines for the rules; the view shows its own.
    if (!FFramesPanel->Framed() || TransferRunning()) return;
    const std::string& line = FFramesPanel->FrameLine(r);
    const std::uint64_t number =
        FRxView.AddLine(line, r.Good ? TRxLineKind::Frame : TRxLineKind::BadFrame, r.Time);
    FFramesPanel->KeepFields(number, r);
    FViews->Refresh();
    if (FLog.Active()) {
        FLog.Line(AfterTime(line), r.Time, false);
        if (!FLog.Active()) CheckLog();
    }
}

void TKavlin::ReplyShown(const TReplyRecord& r) {
    const std::string line = ReplyLineText(r);
    const TRxTime now = LocalWallClockMs();
    FRxView.AddLine(line, TRxLineKind::Reply, now);
    FViews->Refresh();
    if (FLog.Active()) {
        FLog.Line(AfterTime(line), now, true);
        if (!FLog.Active()) CheckLog();
    }
}
