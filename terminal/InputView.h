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
// and replies yellow, event lines green, the history notice orange, bad
// frames red. A line may have a tooltip (LineToolTip). With SetShowTimes a
// column before the data shows each line's time ("hh:mm:ss.mmm"). A search
// hit (ShowHit) is selected, scrolled into view and its bytes marked; the view
// then stays there until it is brought back to the newest line: End,
// Ctrl+End, scrolling to the bottom (bar, wheel, keys) or FollowNewest.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "terminal/Search.h"

class QPainter;
class TRxView;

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
    static constexpr int kTimeColumns = 13;  // "hh:mm:ss.mmm "
    // The tooltip of line i (a list index), "" for none; asked when the mouse
    // rests on a line.
    std::function<QString(std::size_t i)> LineToolTip;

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
    void CopySelection();

    TRxView& FModel;
    std::uint64_t FSeenRevision = ~0ull;
    bool FUpdatePending = false;
    long FSelStart = -1, FSelEnd = -1;
    int FLineHeight = 13;
    int FCharWidth = 7;
    int FAscent = 10;
    bool FFollow = true;      // keep the newest line in sight
    bool FAdjusting = false;  // scroll bars being set by the view itself
    bool FInPaint = false;
    QElapsedTimer FLastPaint;
    bool FShowTimes = false;
    bool FHasHit = false;
    TRxHit FHit;
};
