#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "terminal/InputView.h"
#include "terminal/RxView.h"
#include "terminal/ViewColors.h"

namespace {

// Run the event loop long enough for a coalesced repaint to come due.
void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3LL * TInputView::kFrameMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

void Feed(TRxView& model, std::string_view bytes, bool hex = false) {
    for (unsigned char b : bytes) model.ShowRxChar(b, hex, false, 800);
    model.Flush();
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

class InputViewTest : public ::testing::Test {
  protected:
    TRxView Model;
    TInputView View{Model};

    void SetUp() override {
        View.resize(400, 200);
        View.show();
        Settle();
    }
    int RowY(int row) const {
        return row * View.fontMetrics().height() + View.fontMetrics().height() / 2;
    }
};

TEST_F(InputViewTest, KeepsTheNewestLineInSightUntilTheUserScrollsUp) {
    for (int i = 0; i < 500; ++i) Feed(Model, "line " + std::to_string(i) + "\r\n");
    View.ModelChanged();
    Settle();
    QScrollBar* bar = View.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);  // the user scrolls up
    Feed(Model, "more\r\nand more\r\n");
    View.ModelChanged();
    Settle();
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum());  // and back down: following again
    Feed(Model, "x\r\ny\r\n");
    View.ModelChanged();
    Settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->maximum() + bar->pageStep(), static_cast<int>(Model.LineCount()));
}

TEST_F(InputViewTest, SelectionCopiesTheRawBytes) {
    Model.Clear();
    Feed(Model, std::string("a\0\xE9\r\nb\x01\r\nc\0", 11));
    View.ModelChanged();
    Settle();
    ASSERT_EQ(Model.LineCount(), 3u);
    View.verticalScrollBar()->setValue(0);

    QWidget* port = View.viewport();
    SendMouse(port, QEvent::MouseButtonPress, QPoint(5, RowY(0)), Qt::LeftButton);
    SendMouse(port, QEvent::MouseMove, QPoint(5, RowY(2)), Qt::LeftButton);
    SendMouse(port, QEvent::MouseButtonRelease, QPoint(5, RowY(2)), Qt::NoButton);
    const std::string expected("a\0\xE9\r\nb\x01\r\nc\0", 11);
    EXPECT_EQ(View.SelectedBytes(), expected);

    QApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(&View, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromLatin1(expected.data(), static_cast<qsizetype>(expected.size())));
}

TEST_F(InputViewTest, HexLinesAreCopiedOnePerLine) {
    Model.Clear();
    Feed(Model, "A\n", true);
    View.ModelChanged();
    View.SelectLines(0, 1);
    EXPECT_EQ(View.SelectedBytes(), "#41  A\n#0A  \n");
}

TEST_F(InputViewTest, DoubleClickAsksForAClear) {
    int clicks = 0;
    QObject::connect(&View, &TInputView::doubleClicked, [&] {
        ++clicks;
        Model.Clear();
        View.ModelChanged();
    });
    Feed(Model, "abc\r\ndef");
    View.ModelChanged();
    Settle();
    SendMouse(View.viewport(), QEvent::MouseButtonDblClick, QPoint(5, RowY(0)), Qt::LeftButton);
    Settle();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Model.LineCount(), 0u);
    EXPECT_EQ(View.SelectedBytes(), "");
    EXPECT_EQ(View.verticalScrollBar()->maximum(), 0);
}

// The mouse resting on a line asks for that line's tooltip; below the last
// line nothing is asked.
TEST_F(InputViewTest, ALineCanHaveATooltip) {
    std::vector<std::size_t> asked;
    View.LineToolTip = [&](std::size_t i) {
        asked.push_back(i);
        return i == 1 ? QStringLiteral("Unit: 1") : QString();
    };
    Feed(Model, "first\r\n");
    Model.AddLine("8 bytes  01 03 00 10 00 02 C5 CE", TRxLineKind::Frame, kNoTime);
    View.ModelChanged();
    Settle();
    for (const int row : {1, 0, 5}) {
        const QPoint at(5, RowY(row));
        QHelpEvent help(QEvent::ToolTip, at, View.viewport()->mapToGlobal(at));
        QApplication::sendEvent(View.viewport(), &help);
    }
    EXPECT_EQ(asked, (std::vector<std::size_t>{1, 0}));
}

// The line end that closed a line is what the line break shows: no marked
// cells for it; other control bytes, and a hex line's CR, keep theirs.
TEST_F(InputViewTest, TheClosingLineEndIsNotDrawnAsMarkedCells) {
    Model.Clear();
    Feed(Model, "hello from device\r\na\x01\r\nb\r\r\nlast");
    Feed(Model, "\r", true);
    View.ModelChanged();
    Settle();
    ASSERT_EQ(Model.LineCount(), 5u);
    const QImage shot = View.viewport()->grab().toImage();
    const int h = View.fontMetrics().height();
    const auto markedCells = [&](int row) {
        int pixels = 0;
        for (int y = row * h; y < (row + 1) * h && y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixelColor(x, y) == QColor(64, 64, 64)) ++pixels;
            }
        }
        return pixels;
    };
    EXPECT_EQ(markedCells(0), 0) << "hello from device CR LF";
    EXPECT_GT(markedCells(1), 0) << "a ^A";
    EXPECT_GT(markedCells(2), 0) << "b ^M (the CR before the closing CR LF)";
    EXPECT_EQ(markedCells(3), 0) << "last";
    EXPECT_GT(markedCells(4), 0) << "#0D  ^M";
    // The bytes stay as they came.
    View.SelectLines(0, 0);
    EXPECT_EQ(View.SelectedBytes(), "hello from device\r\n");
}

TEST_F(InputViewTest, PaintsLongLinesAndEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    Feed(Model, all);
    Feed(Model, std::string(2000000, 'x'));
    View.ModelChanged();
    Settle();
    View.horizontalScrollBar()->setValue(View.horizontalScrollBar()->maximum() / 2);
    const QImage shot = View.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_GT(View.horizontalScrollBar()->maximum(), 1000000);
}

// Pixels of colour c in the cells [fromCol, toCol) of a row of a picture of
// the viewport. tinted: also text pixels in c on black that the font's
// smoothing made darker (each channel c's share of the brightest one).
int PixelsOf(const QImage& shot, const TInputView& view, int row, int fromCol, int toCol,
             const QColor& c, bool tinted = false) {
    const auto matches = [&](const QColor& p) {
        if (p == c) return true;
        const int top = std::max({p.red(), p.green(), p.blue()});
        const int ctop = std::max({c.red(), c.green(), c.blue()});
        if (!tinted || top < 60 || ctop == 0) return false;
        const double a = static_cast<double>(top) / ctop;
        return std::abs(p.red() - a * c.red()) <= 24 && std::abs(p.green() - a * c.green()) <= 24 &&
               std::abs(p.blue() - a * c.blue()) <= 24;
    };
    const int h = view.LineHeight();
    int pixels = 0;
    for (int y = row * h; y < (row + 1) * h && y < shot.height(); ++y) {
        for (int x = fromCol * view.CharWidth(); x < toCol * view.CharWidth() && x < shot.width();
             ++x) {
            if (matches(shot.pixelColor(x, y))) ++pixels;
        }
    }
    return pixels;
}

QColor Palette(int i) {
    const TAnsiRgb c = AnsiPaletteRgb(static_cast<std::uint8_t>(i));
    return {c.R, c.G, c.B};
}

// A device's colours: each run of cells in its foreground colour, on its
// background where it sets one; bold in a face of the same cell width.
TEST_F(InputViewTest, DrawsTheColoursOfTheLinesStyleMarks) {
    Model.Clear();
    Model.SetAnsiColors(true);
    Model.ShowRx(
        "\x1b[31mRRR\x1b[0mWWW\x1b[44;38;2;0;200;100mGGG\x1b[1;33mYYY\r\n"
        "plain\x1b[0m",
        false, false, 800);
    Model.Flush();
    View.ModelChanged();
    Settle();
    const QImage shot = View.viewport()->grab().toImage();
    EXPECT_GT(PixelsOf(shot, View, 0, 0, 3, Palette(1), true), 5) << "red text";
    EXPECT_EQ(PixelsOf(shot, View, 0, 0, 3, Qt::white, true), 0);
    EXPECT_GT(PixelsOf(shot, View, 0, 3, 6, Qt::white, true), 5) << "the view's own colour";
    EXPECT_EQ(PixelsOf(shot, View, 0, 3, 6, Palette(1), true), 0);
    EXPECT_GT(PixelsOf(shot, View, 0, 6, 9, QColor(0, 200, 100), true), 5) << "24-bit text";
    EXPECT_GT(PixelsOf(shot, View, 0, 6, 12, Palette(4)), 20) << "the blue background";
    EXPECT_EQ(PixelsOf(shot, View, 0, 0, 6, Palette(4)), 0) << "no background before it";
    EXPECT_GT(PixelsOf(shot, View, 0, 9, 12, Palette(3), true), 5) << "bold yellow";
    EXPECT_GT(PixelsOf(shot, View, 1, 0, 5, Palette(3), true), 5) << "the next line goes on in it";
    // Bold keeps the cells: the line's bytes end where they would.
    View.SelectLines(0, 0);
    EXPECT_EQ(View.SelectedBytes(), "RRRWWWGGGYYY\r\n");
}

// The view keeps its own colours whatever the desktop's palette: selected
// lines on its own selection colour, not the desktop's highlight.
TEST_F(InputViewTest, SelectionIsDrawnInTheViewsOwnColour) {
    Model.Clear();
    Feed(Model, "one\r\ntwo\r\n");
    QPalette desktop = QApplication::palette();
    desktop.setColor(QPalette::Highlight, QColor(255, 255, 0));  // a highlight for a light view
    QApplication::setPalette(desktop);
    View.SelectLines(0, 0);
    View.ModelChanged();
    Settle();
    const QImage shot = View.viewport()->grab().toImage();
    const TRgb sel = InputViewColors::Selection;
    EXPECT_GT(PixelsOf(shot, View, 0, 10, 20, QColor(sel.R, sel.G, sel.B)), 0);
    EXPECT_EQ(PixelsOf(shot, View, 0, 0, 20, QColor(255, 255, 0)), 0);
    QApplication::setPalette(QPalette());
}

// Zoom: the cells follow the font; the wrap width scales so lines wrap where
// the view's cells end.
TEST_F(InputViewTest, ZoomChangesTheCellsAndTheWrapWidth) {
    EXPECT_EQ(View.FontPixelSize(), TInputView::kDefaultFontPixels);
    EXPECT_EQ(View.WrapWidth(), View.width());  // the normal size: the view's width
    const int cell = View.CharWidth();
    const int line = View.LineHeight();
    View.SetFontPixelSize(22);
    EXPECT_EQ(View.FontPixelSize(), 22);
    EXPECT_GE(View.CharWidth(), cell * 2 - 1);
    EXPECT_GT(View.LineHeight(), line);
    const int columns = (View.width() - 30) / View.CharWidth();
    EXPECT_LE(std::abs((View.WrapWidth() - 30) / 7 - columns), 1);
    View.SetFontPixelSize(1000);
    EXPECT_EQ(View.FontPixelSize(), TInputView::kMaxFontPixels);
    View.SetFontPixelSize(1);
    EXPECT_EQ(View.FontPixelSize(), TInputView::kMinFontPixels);
    View.SetFontPixelSize(TInputView::kDefaultFontPixels);
    EXPECT_EQ(View.CharWidth(), cell);
    EXPECT_EQ(View.WrapWidth(), View.width());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
