// The input view widget: shows a TRxView, painting only the visible lines.
// White on black, fixed pitch, read-only, both scroll bars; keeps the newest
// line in sight unless the user has scrolled away from the bottom; lines can
// be selected with the mouse and copied (Ctrl+C, as Latin-1 text). The line
// end that closed a line (CR LF, see ClosingLineEnd) is drawn as nothing: the
// line break shows it; the copy keeps its bytes. Other control
// bytes are drawn as caret letters on a marked cell (CR as M, NUL as @), which
// stays legible at the view's small fixed pitch where the Unicode control
// pictures are not; bytes 160..255 are drawn as Latin-1 and the invisible
// 128..159 as marked cells in another colour.
//
// Lines of other kinds than received bytes have their own colour: sent bytes
// and automatic replies yellow, event lines green, the history notice
// orange, bad frames red; a tap's lines light blue from side A (the device),
// yellow from side B (the host), its notes green; the colours are the view's
// own in every desktop palette (terminal/ViewColors.h). Received lines with
// style marks (ANSI colours, terminal/RxView.h) are drawn in their colours
// (xterm's palette, 24-bit as given), bold in a bold face of the same cell
// width, a background behind the cells. A line may have a tooltip
// (LineToolTip). With SetShowTimes a column before the data shows each
// line's time ("hh:mm:ss.mmm"; "hh:mm:ss.uuuuuu" for a tap's lines, the
// column then wider for all). A search
// hit (ShowHit) is selected, scrolled into view and its bytes marked; the view
// then stays there until it is brought back to the newest line: End,
// Ctrl+End, scrolling to the bottom (bar, wheel, keys) or FollowNewest.
//
// The font is 11 pixels high unless SetFontPixelSize zooms it; the cells
// follow the font. WrapWidth is the width the receive view model's wrap rule
// is to be given, so lines wrap where the view ends at any size.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/RxView.h"
#include "terminal/Search.h"

class QPainter;

class TInputView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit TInputView(TRxView& model, QWidget* parent = nullptr);

    // Tell the view the model changed. Cheap: repaints are coalesced and come
    // at most once per kFrameMs, so a flood of calls costs a few frames.
    void ModelChanged();
    static constexpr int kFrameMs = 20;
    // The selected lines (or empty) as the bytes they hold; a line that does
    // not already end with CR or LF is followed by LF, except the last one.
    std::string SelectedBytes() const;
    // Select lines first..last (list indices, either order); -1 clears.
    void SelectLines(long first, long last);
    // The selected lines as shown, for a plain-text copy: as SelectedBytes,
    // each line led by its time column while times are shown.
    std::string SelectedText() const;
    // Time column before the data (off by default).
    void SetShowTimes(bool on);
    bool ShowTimes() const { return FShowTimes; }
    // Selects the hit's lines, marks its bytes and scrolls it into view.
    void ShowHit(const TRxHit& hit);
    // Scrolls to the newest line and keeps it in sight from now on.
    void FollowNewest();
    bool Following() const { return FFollow; }
    static constexpr int kTimeColumns = 13;     // "hh:mm:ss.mmm "
    static constexpr int kTapTimeColumns = 16;  // "hh:mm:ss.uuuuuu ", once tap lines are held
    // The time column's width now (in characters).
    int TimeColumns() const;
    // The tooltip of line i (a list index), "" for none; asked when the mouse
    // rests on a line.
    std::function<QString(std::size_t i)> LineToolTip;

    // Zoom: the font's height in pixels (clamped to kMinFontPixels ..
    // kMaxFontPixels); lines keep their place, the newest stays in sight
    // while following.
    void SetFontPixelSize(int pixels);
    int FontPixelSize() const { return FFontPixels; }
    static constexpr int kDefaultFontPixels = 11;
    static constexpr int kMinFontPixels = 6;
    static constexpr int kMaxFontPixels = 72;
    int CharWidth() const { return FCharWidth; }
    int LineHeight() const { return FLineHeight; }
    // The width to hand the model's wrap rule ((width - 30) / 7 cells): the
    // view's width at the default size; zoomed, scaled by the cells' width,
    // so that lines wrap where the view's cells end, as at the default size.
    int WrapWidth() const;
  signals:
    void doubleClicked();

  protected:
    void paintEvent(QPaintEvent*) override;
    bool viewportEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void UpdateScrollBars();
    long LineAt(int y) const;
    // Draws byte b as a caret letter on a marked cell at x, y.
    void DrawMarkedCell(QPainter& p, int x, int y, unsigned char b) const;
    // Draws bytes from x on in the painter's pen and font: runs of
    // printable bytes as text, the others as marked cells.
    void DrawBytes(QPainter& p, std::string_view bytes, int x, int y, QString& run) const;
    void CopySelection();
    void ApplyFont(int pixels);

    TRxView& FModel;
    std::uint64_t FSeenRevision = ~0ull;
    bool FUpdatePending = false;
    long FSelStart = -1, FSelEnd = -1;
    int FLineHeight = 13;
    int FCharWidth = 7;
    int FDefaultCharWidth = 7;  // at kDefaultFontPixels
    int FAscent = 10;
    int FFontPixels = kDefaultFontPixels;
    QFont FBoldFont;
    mutable std::vector<TRxStyleMark> FMarks;  // scratch of paintEvent
    bool FFollow = true;                       // keep the newest line in sight
    bool FAdjusting = false;                   // scroll bars being set by the view itself
    bool FInPaint = false;
    QElapsedTimer FLastPaint;
    bool FShowTimes = false;
    bool FHasHit = false;
    TRxHit FHit;
};
