/*
 * Draws the model's lines as a grid of equal character cells and turns mouse and keys into
 * selection, copying and scrolling. ModelChanged arms one timer; its timeout, or a paint that
 * comes sooner, brings scroll ranges, selection and hit mark into step with the model's revision
 * through UpdateScrollBars. paintEvent then draws the rows in the viewport, placing bytes at
 * column times FCharWidth. FFollow decides whether a range update moves to the bottom, and
 * FAdjusting keeps the view's own bar changes from being taken for the user's.
 */
#include "terminal/InputView.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <climits>

#include "terminal/LineEnd.h"
#include "terminal/RxView.h"
#include "terminal/ViewColors.h"

namespace {

// Bytes drawn together in one run; the others get a cell of their own, as
// their glyphs may come from another font with another width.
bool DrawnInRuns(unsigned char b) {
    return (b >= 32 && b < 127) || b >= 160;
}

// Scroll bars take int while the sums are made in long long. 10 lines on a page of 40 give -30,
// which becomes 0, so there is nothing to scroll; huge sums stop at INT_MAX.
int ClampToInt(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, INT_MAX));
}

QColor ToQColor(TRgb c) {
    return {c.R, c.G, c.B};
}

// Received and Frame leave the switch and share the plain text colour, as does a value without a
// case.
QColor KindColor(TRxLineKind kind) {
    namespace C = InputViewColors;
    switch (kind) {
        case TRxLineKind::Sent:
        case TRxLineKind::Reply:
            return ToQColor(C::Sent);
        case TRxLineKind::Event:
            return ToQColor(C::Event);
        case TRxLineKind::Notice:
            return ToQColor(C::Notice);
        case TRxLineKind::TapFromA:
            return ToQColor(C::TapFromA);
        case TRxLineKind::TapFromB:
            return ToQColor(C::TapFromB);
        case TRxLineKind::TapNote:
            return ToQColor(C::TapNote);
        case TRxLineKind::BadFrame:
            return ToQColor(C::BadFrame);
        case TRxLineKind::Received:
        case TRxLineKind::Frame:
            break;
    }
    return ToQColor(C::Text);
}

// Callers filter out the Default kind first: here it would be looked up in the palette by Index
// like a real colour.
QColor AnsiColor(const TAnsiColor& c) {
    if (c.Kind == TAnsiColor::TKind::Rgb) return {c.R, c.G, c.B};
    const TAnsiRgb rgb = AnsiPaletteRgb(c.Index);
    return {rgb.R, rgb.G, rgb.B};
}

// The view's font at a height, every character advancing by exactly one
// whole cell of cellWidth (0: the font's own advance, rounded).
QFont CellFont(int pixels, bool bold, int& cellWidth) {
    // "Courier New" where it is installed; else the desktop's fixed font,
    // unless that is not of fixed pitch (a platform theme may hand out its
    // general font); else the fixed-pitch font the font system picks.
    const QString family = QStringLiteral("Courier New");
    QFont font;
    if (QFontDatabase::hasFamily(family)) {
        font = QFont(family);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (!QFontInfo(font).fixedPitch()) font = QFont(QStringLiteral("monospace"));
    }
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixels);
    font.setBold(bold);
    // Measured after size and weight are set, since both change it, and before the letter spacing,
    // which would be counted in.
    const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
    if (cellWidth <= 0) cellWidth = std::max(1, qRound(advance));
    // Spacing makes up the difference to a whole cell: an advance of 6.6 gives cells of 7 and a
    // spacing of 0.4. Without it, text in a long run would drift away from the columns.
    font.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth - advance);
    return font;
}

}  // namespace

TInputView::TInputView(TRxView& model, QWidget* parent)
    : QAbstractScrollArea(parent), FModel(model) {
    ApplyFont(kDefaultFontPixels);
    // Kept from the default size as the reference WrapWidth scales by; later zooming leaves it
    // alone.
    FDefaultCharWidth = FCharWidth;

    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(InputViewColors::Background));
    pal.setColor(QPalette::Text, ToQColor(InputViewColors::Text));
    pal.setColor(QPalette::Window, ToQColor(InputViewColors::Background));
    pal.setColor(QPalette::Highlight, ToQColor(InputViewColors::Selection));
    setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    // With both bars permanently there, the viewport's size does not depend on the content, so a
    // range update cannot resize the viewport by showing or hiding a bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // A new range can move the value by itself; FAdjusting keeps that from switching following
        // on or off.
        if (!FAdjusting) FFollow = value >= verticalScrollBar()->maximum();
    });
    // A scroll by the user that ends at the bottom follows again, also when
    // the bar was there already (its value does not change then).
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        // actionTriggered comes when the slider position is already set but the value is not, so
        // the position has to be read here.
        const QScrollBar* v = verticalScrollBar();
        if (v->sliderPosition() >= v->maximum()) FFollow = true;
    });
    UpdateScrollBars();
}

void TInputView::ApplyFont(int pixels) {
    FFontPixels = std::clamp(pixels, kMinFontPixels, kMaxFontPixels);
    // 0 lets the regular face choose the cell width; the bold face is then fitted to that width.
    int cell = 0;
    const QFont font = CellFont(FFontPixels, false, cell);
    FCharWidth = cell;
    FBoldFont = CellFont(FFontPixels, true, cell);  // the same cells
    setFont(font);
    const QFontMetrics metrics(font);
    // At least 1, because page and row computations divide by it.
    FLineHeight = std::max(1, metrics.height());
    FAscent = metrics.ascent();
}

void TInputView::SetFontPixelSize(int pixels) {
    // The clamped size is compared, so asking for 100 while at 72 changes nothing.
    if (std::clamp(pixels, kMinFontPixels, kMaxFontPixels) == FFontPixels) return;
    ApplyFont(pixels);
    UpdateScrollBars();
    viewport()->update();
}

// Example: at a width of 730 with cells zoomed from 7 to 14 this gives 30 + 700 * 7 / 14 = 380.
// The model's rule makes (380 - 30) / 7 = 50 cells of that, and 50 cells of 14 fill the 700
// pixels. Widths up to 30 have nothing left to scale and are returned as they are.
int TInputView::WrapWidth() const {
    const int w = width();
    if (FCharWidth == FDefaultCharWidth || w <= 30) return w;
    return 30 + static_cast<int>(static_cast<long long>(w - 30) * FDefaultCharWidth / FCharWidth);
}

void TInputView::ModelChanged() {
    if (FUpdatePending || FModel.Revision() == FSeenRevision) return;
    FUpdatePending = true;
    qint64 wait = 0;
    // 5 ms after the last paint began the wait is 15 ms; after 20 ms or more, or before the first
    // paint, the timer fires on the next turn of the event loop.
    if (FLastPaint.isValid()) wait = std::max<qint64>(0, kFrameMs - FLastPaint.elapsed());
    // With this as context object, Qt drops the call if the view is destroyed before the timer
    // fires.
    QTimer::singleShot(static_cast<int>(wait), this, [this] {
        FUpdatePending = false;
        // A paint for another reason may have caught up with the model in the meantime.
        if (FSeenRevision != FModel.Revision()) UpdateScrollBars();
        viewport()->update();
    });
}

void TInputView::UpdateScrollBars() {
    FAdjusting = true;
    const long long count = static_cast<long long>(FModel.LineCount());
    const int page = std::max(1, viewport()->height() / FLineHeight);
    QScrollBar* v = verticalScrollBar();
    // The vertical bar counts lines, not pixels: 100 lines on a page of 30 give a range of 0..70,
    // the value being the line at the top.
    v->setRange(0, ClampToInt(count - page));
    v->setPageStep(page);
    v->setSingleStep(1);
    if (FFollow) v->setValue(v->maximum());

    const int width = viewport()->width();
    QScrollBar* h = horizontalScrollBar();
    // One column more than the longest line, plus the time column while it is shown.
    const long long columns =
        static_cast<long long>(FModel.MaxLineLength()) + 1 + (FShowTimes ? TimeColumns() : 0);
    const long long textWidth = columns * static_cast<long long>(FCharWidth);
    h->setRange(0, ClampToInt(textWidth - width));
    h->setPageStep(std::max(1, width));
    h->setSingleStep(FCharWidth);

    const long last = static_cast<long>(count) - 1;
    // A selection reaching past the last line is dropped, not shortened. In an empty model last is
    // -1, which clears a real selection and leaves "none" (-1) as it is.
    if (FSelStart > last || FSelEnd > last) FSelStart = FSelEnd = -1;
    if (FHasHit && static_cast<long>(FHit.LastLine) > last) FHasHit = false;
    // Marks the ranges as current for this revision; ModelChanged, the timer and paintEvent
    // compare against it.
    FSeenRevision = FModel.Revision();
    FAdjusting = false;
}

void TInputView::paintEvent(QPaintEvent*) {
    // UpdateScrollBars below may move the bars and so call scrollContentsBy, which must not ask
    // for another repaint from inside this one.
    FInPaint = true;
    FLastPaint.start();
    // Lines may have been added or removed since the timer was armed; the first row is taken from
    // the bar, so its range must fit the model now.
    if (FSeenRevision != FModel.Revision()) UpdateScrollBars();

    QPainter p(viewport());
    p.setFont(font());
    const std::size_t count = FModel.LineCount();
    const std::size_t first = static_cast<std::size_t>(verticalScrollBar()->value());
    // One row extra for the line cut off at the bottom: a height of 100 with lines of 13 gives 7
    // whole rows and a part of the 8th.
    const int rows = viewport()->height() / FLineHeight + 1;
    const int width = viewport()->width();
    const int hx = horizontalScrollBar()->value();
    // Two columns extra, for the cells cut at the left and right edges.
    const int colCount = width / FCharWidth + 2;
    const auto cols = static_cast<std::size_t>(colCount);
    const long selLo = std::min(FSelStart, FSelEnd);
    const long selHi = std::max(FSelStart, FSelEnd);
    const QColor highlight = ToQColor(InputViewColors::Selection);
    const int timeWidth = FShowTimes ? TimeColumns() * FCharWidth : 0;

    QString run;
    bool boldNow = false;
    for (int r = 0; r < rows; ++r) {
        const std::size_t i = first + static_cast<std::size_t>(r);
        if (i >= count) break;
        const int y = r * FLineHeight;
        const bool selected =
            selLo >= 0 && static_cast<long>(i) >= selLo && static_cast<long>(i) <= selHi;
        if (selected) p.fillRect(0, y, width, FLineHeight, highlight);
        const TRxLineKind kind = FModel.Kind(i);
        if (FShowTimes) {
            p.setPen(ToQColor(InputViewColors::Time));
            p.drawText(-hx, y + FAscent,
                       QString::fromLatin1(TRxView::LineTimeText(kind, FModel.Time(i))));
        }
        std::string_view line = FModel.Line(i);
        const int dataX = timeWidth - hx;  // x of column 0
        // The line's colours (ANSI), their backgrounds first.
        FModel.StyleMarks(i, FMarks);
        // On a selected line the ANSI backgrounds are left out, as they would cover the highlight.
        if (!selected) {
            for (std::size_t m = 0; m < FMarks.size(); ++m) {
                const TAnsiColor& bg = FMarks[m].Style.Bg;
                if (bg.Kind == TAnsiColor::TKind::Default) continue;
                const std::size_t from = FMarks[m].Col;
                // A mark holds until the next one, the last mark until the end of the line.
                const std::size_t to = m + 1 < FMarks.size() ? FMarks[m + 1].Col : line.size();
                p.fillRect(dataX + static_cast<int>(from) * FCharWidth, y,
                           static_cast<int>(to - from) * FCharWidth, FLineHeight, AnsiColor(bg));
            }
        }
        if (FHasHit && i >= FHit.Line && i <= FHit.LastLine) {
            // A hit over several lines covers the first from Col on, those between whole, and the
            // last up to EndCol.
            const std::size_t from = i == FHit.Line ? FHit.Col : 0;
            const std::size_t to = i == FHit.LastLine ? FHit.EndCol : line.size();
            const int hitX = dataX + static_cast<int>(from) * FCharWidth;
            p.fillRect(hitX, y, static_cast<int>(to - from) * FCharWidth, FLineHeight,
                       ToQColor(InputViewColors::Hit));
        }
        // The line end that closed a line of bytes is what the line break
        // shows: it is not drawn again as marked cells.
        if ((kind == TRxLineKind::Received || kind == TRxLineKind::Sent) && !FModel.IsHexLine(i)) {
            // Shortened after the fills above, which use the full length, so a background or hit
            // on the line end itself still shows.
            line.remove_suffix(ClosingLineEnd(line));
        }
        // Example: dataX -23 with cells of 7 skips 3 columns, and column 3 starts at x = -2,
        // partly in view. A column that is cut is drawn, not skipped.
        const std::size_t skip = dataX >= 0 ? 0 : static_cast<std::size_t>(-dataX / FCharWidth);
        if (line.size() <= skip) continue;
        const std::size_t end = std::min(line.size(), skip + cols);
        const QColor plain = KindColor(kind);
        // Pieces of one style: the whole visible part, or each stretch
        // between two marks.
        std::size_t at = skip;
        // Counts the marks at or before at, so the style in force is that of mark m - 1, and with
        // m at 0 there is none yet. This relies on marks ordered by column.
        std::size_t m = 0;
        while (at < end) {
            while (m < FMarks.size() && FMarks[m].Col <= at) ++m;
            const std::size_t to =
                m < FMarks.size() ? std::min<std::size_t>(FMarks[m].Col, end) : end;
            const TAnsiStyle* st = m == 0 ? nullptr : &FMarks[m - 1].Style;
            p.setPen(st && st->Fg.Kind != TAnsiColor::TKind::Default ? AnsiColor(st->Fg) : plain);
            const bool bold = st && st->Bold;
            // The painter keeps its font from line to line, so boldNow lives outside the row loop
            // and the font is set only when the weight changes.
            if (bold != boldNow) {
                p.setFont(bold ? FBoldFont : font());
                boldNow = bold;
            }
            DrawBytes(p, line.substr(at, to - at), dataX + static_cast<int>(at) * FCharWidth, y,
                      run);
            at = to;
        }
    }
    FInPaint = false;
}

void TInputView::DrawBytes(QPainter& p, std::string_view bytes, int x0, int y, QString& run) const {
    std::size_t k = 0;
    while (k < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        // Taken from the byte's column, not from the width of what was drawn before, so an odd
        // glyph width cannot shift the rest of the line.
        const int x = x0 + static_cast<int>(k) * FCharWidth;
        if (!DrawnInRuns(b)) {
            DrawMarkedCell(p, x, y, b);
            ++k;
            continue;
        }
        // The caller's string is used again for run after run, which saves allocating one for
        // each.
        run.clear();
        while (k < bytes.size() && DrawnInRuns(static_cast<unsigned char>(bytes[k]))) {
            // Through unsigned char, so bytes 160..255 become the Latin-1 characters of the same
            // number instead of negative values.
            run.append(QChar(static_cast<unsigned char>(bytes[k])));
            ++k;
        }
        p.drawText(x, y + FAscent, run);
    }
}

void TInputView::DrawMarkedCell(QPainter& p, int x, int y, unsigned char b) const {
    // Caret notation in one cell: CR is M, NUL is @, DEL is ?; bytes 128..159
    // (invisible in Latin-1) take the letter of the byte 128 below, in
    // another colour.
    const QPen pen = p.pen();
    p.fillRect(x, y + 1, FCharWidth, FLineHeight - 2, ToQColor(InputViewColors::MarkedCell));
    p.setPen(ToQColor(b < 128 ? InputViewColors::MarkedControl : InputViewColors::MarkedHigh));
    // Example: 0x9B loses its top bit to give 0x1B, and flipping 0x40 makes that 0x5B, "[".
    const unsigned char letter = static_cast<unsigned char>((b & 0x7F) ^ 0x40);
    p.drawText(x, y + FAscent, QString(QChar(letter)));
    p.setPen(pen);
}

bool TInputView::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip || !LineToolTip) return QAbstractScrollArea::viewportEvent(e);
    const auto* help = static_cast<QHelpEvent*>(e);
    const int y = help->pos().y();
    const std::size_t line = static_cast<std::size_t>(verticalScrollBar()->value()) +
                             static_cast<std::size_t>(y / FLineHeight);
    // y is tested first: for a negative y the line number above means nothing.
    const QString tip = y >= 0 && line < FModel.LineCount() ? LineToolTip(line) : QString();
    if (tip.isEmpty()) {
        // Otherwise the tip of the line the mouse was on before would stay up.
        QToolTip::hideText();
        e->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, viewport());
    }
    return true;
}

void TInputView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The page size and both ranges depend on the viewport's size.
    UpdateScrollBars();
}

void TInputView::scrollContentsBy(int, int) {
    // Rows are drawn from the bars' values, so a scroll repaints the viewport instead of shifting
    // its pixels.
    if (!FInPaint) viewport()->update();
}

long TInputView::LineAt(int y) const {
    const long count = static_cast<long>(FModel.LineCount());
    if (count == 0) return -1;
    // Division rounds towards zero, so y = -5 would give row 0; a position above the viewport is
    // to mean the line before the top one. The clamp then keeps the result on an existing line.
    const long row = y < 0 ? -1 : y / FLineHeight;
    return std::clamp(verticalScrollBar()->value() + row, 0L, count - 1);
}

void TInputView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const long line = LineAt(static_cast<int>(e->position().y()));
    FHasHit = false;
    // The pressed line becomes the fixed end of a drag. In an empty model LineAt gives -1, which
    // clears the selection.
    SelectLines(line, line);
}

void TInputView::mouseMoveEvent(QMouseEvent* e) {
    // Without a fixed end there is nothing to extend, as after a double click, which clears the
    // selection.
    if (!(e->buttons() & Qt::LeftButton) || FSelStart < 0) return;
    const int y = static_cast<int>(e->position().y());
    if (y < 0) {
        // Sent as a slider action, so dragging past an edge affects following like any scroll by
        // the user.
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (y >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    const int inside = std::clamp(y, 0, std::max(0, viewport()->height() - 1));
    // Only this end moves. Dragging upwards leaves it below FSelStart, so readers of the selection
    // take the minimum and maximum.
    FSelEnd = LineAt(inside);
    viewport()->update();
}

void TInputView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // The first press of the double click has selected a line; that is undone before the signal
    // goes out.
    SelectLines(-1, -1);
    emit doubleClicked();
}

void TInputView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        CopySelection();
    } else if (e->matches(QKeySequence::SelectAll)) {
        // An empty model makes the last index -1, which SelectLines takes as clearing.
        SelectLines(0, static_cast<long>(FModel.LineCount()) - 1);
    } else if (e->matches(QKeySequence::MoveToEndOfDocument) ||
               (e->key() == Qt::Key_End && e->modifiers() == Qt::NoModifier)) {
        FollowNewest();
    } else {
        QAbstractScrollArea::keyPressEvent(e);
    }
}

void TInputView::SelectLines(long first, long last) {
    const long count = static_cast<long>(FModel.LineCount());
    if (first < 0 || last < 0 || count == 0) {
        FSelStart = FSelEnd = -1;
    } else {
        // Indices past the end are cut to the last line, and the order of the two ends is kept.
        FSelStart = std::min(first, count - 1);
        FSelEnd = std::min(last, count - 1);
    }
    viewport()->update();
}

std::string TInputView::SelectedBytes() const {
    const long count = static_cast<long>(FModel.LineCount());
    const long lo = std::min(FSelStart, FSelEnd);
    // The model may have lost lines since the selection was last checked in UpdateScrollBars.
    const long hi = std::min(std::max(FSelStart, FSelEnd), count - 1);
    std::string out;
    if (lo < 0 || lo > hi) return out;
    for (long i = lo; i <= hi; ++i) {
        const std::string_view line = FModel.Line(static_cast<std::size_t>(i));
        out.append(line);
        const bool ended = !line.empty() && (line.back() == '\r' || line.back() == '\n');
        if (i < hi && !ended) out.push_back('\n');
    }
    return out;
}

std::string TInputView::SelectedText() const {
    if (!FShowTimes) return SelectedBytes();
    const long count = static_cast<long>(FModel.LineCount());
    const long lo = std::min(FSelStart, FSelEnd);
    const long hi = std::min(std::max(FSelStart, FSelEnd), count - 1);
    std::string out;
    if (lo < 0 || lo > hi) return out;
    for (long i = lo; i <= hi; ++i) {
        const auto k = static_cast<std::size_t>(i);
        std::string time = TRxView::LineTimeText(FModel.Kind(k), FModel.Time(k));
        // Padded to the column's width so the data lines up: a 12-character time gets one space,
        // or four while the column is 16 wide for tap lines.
        time.resize(static_cast<std::size_t>(TimeColumns()), ' ');
        out += time;
        const std::string_view line = FModel.Line(k);
        out.append(line);
        const bool ended = !line.empty() && (line.back() == '\r' || line.back() == '\n');
        if (i < hi && !ended) out.push_back('\n');
    }
    return out;
}

int TInputView::TimeColumns() const {
    // Asked anew at each use, since the width changes with what the model holds.
    return FModel.HoldsTapLines() ? kTapTimeColumns : kTimeColumns;
}

void TInputView::SetShowTimes(bool on) {
    if (on == FShowTimes) return;
    FShowTimes = on;
    UpdateScrollBars();
    viewport()->update();
}

void TInputView::ShowHit(const TRxHit& hit) {
    FHit = hit;
    FHasHit = true;
    // Switched off before the update below, which would otherwise jump to the bottom.
    FFollow = false;
    // setValue is limited to the bar's range, so the range must include the hit's line first.
    if (FSeenRevision != FModel.Revision()) UpdateScrollBars();
    SelectLines(static_cast<long>(hit.Line), static_cast<long>(hit.LastLine));
    // Moving to a hit on the last page can reach the maximum, which must not switch following on
    // again.
    FAdjusting = true;
    QScrollBar* v = verticalScrollBar();
    const int page = std::max(1, viewport()->height() / FLineHeight);
    const long line = static_cast<long>(hit.Line);
    if (line < v->value() || line >= v->value() + page) v->setValue(ClampToInt(line - page / 2));
    QScrollBar* h = horizontalScrollBar();
    const int timeWidth = FShowTimes ? TimeColumns() * FCharWidth : 0;
    const int hitX = timeWidth + static_cast<int>(hit.Col) * FCharWidth;
    const int width = viewport()->width();
    if (hitX < h->value() + timeWidth || hitX + FCharWidth > h->value() + width) {
        // Leaves a quarter of the width before the hit. With hitX 2000, a time column of 91 and a
        // width of 800 the value is 1709, so the hit appears at x = 291, 200 right of the time
        // column.
        h->setValue(std::max(0, hitX - timeWidth - width / 4));
    }
    FAdjusting = false;
    viewport()->update();
}

void TInputView::FollowNewest() {
    // Set first, because UpdateScrollBars moves to the bottom only while following.
    FFollow = true;
    UpdateScrollBars();  // to the bottom
    viewport()->update();
}

void TInputView::CopySelection() {
    const std::string bytes = SelectedText();
    // With nothing selected the clipboard keeps what it has.
    if (bytes.empty()) return;
    // The length is passed along, so a NUL byte does not end the text.
    QGuiApplication::clipboard()->setText(
        QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
