// The window's comforts beside the send line and the baud box: ANSI colours
// in the input view, zoom of both views, colours that read well on light and
// dark desktops, and settings files of earlier versions kept byte for byte.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <sstream>

#include "WindowFixture.h"
#include "app/Lamp.h"
#include "app/ViewMenu.h"
#include "support/Pty.h"
#include "terminal/ViewColors.h"

using namespace std::chrono_literals;

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string AllLines(TKavlin* w) {
    w->RxView().Flush();
    std::string all;
    for (std::size_t i = 0; i < w->RxView().LineCount(); ++i) all += w->RxView().Line(i);
    return all;
}

TRgb Rgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

// A dark desktop's palette as a platform theme hands it to Qt (the colours
// of qt6ct's "darker" scheme, role by role).
QPalette DarkDesktop() {
    QPalette p;
    const struct {
        QPalette::ColorRole Role;
        const char* Color;
    } roles[] = {{QPalette::WindowText, "#ffffff"},  {QPalette::Button, "#424245"},
                 {QPalette::Light, "#979797"},       {QPalette::Midlight, "#5e5c5b"},
                 {QPalette::Dark, "#302f2e"},        {QPalette::Mid, "#4a4947"},
                 {QPalette::Text, "#ffffff"},        {QPalette::BrightText, "#ffffff"},
                 {QPalette::ButtonText, "#ffffff"},  {QPalette::Base, "#3d3d3d"},
                 {QPalette::Window, "#222020"},      {QPalette::Shadow, "#e7e4e0"},
                 {QPalette::Highlight, "#12608a"},   {QPalette::HighlightedText, "#f9f9f9"},
                 {QPalette::Link, "#0986d3"},        {QPalette::AlternateBase, "#5c5b5a"},
                 {QPalette::ToolTipBase, "#3f3f36"}, {QPalette::ToolTipText, "#ffffff"}};
    for (const auto& r : roles) p.setColor(r.Role, QColor(QString::fromLatin1(r.Color)));
    return p;
}

// A lamp reads when its colour stands out from the background, or its edge
// stands out from both the background and its colour (3:1, as for marks).
bool LampReads(TRgb fill, TRgb edge, TRgb background) {
    if (ContrastRatio(fill, background) >= 3.0) return true;
    return ContrastRatio(edge, background) >= 3.0 && ContrastRatio(edge, fill) >= 3.0;
}

// Pixels of a widget's picture within tolerance of c.
int PixelsNear(const QImage& shot, const QColor& c, int tolerance = 40) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor p = shot.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tolerance &&
                std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- ANSI colours

TEST_F(WindowTest, AnsiColoursShowADevicesColoursAndTheRawLogKeepsEveryByte) {
    TPty pty;
    TKavlin* w = MakeWindow();
    EXPECT_FALSE(w->ViewMenu().AnsiColorsAction->isChecked());  // off by default
    w->Port().SetPort(pty.SlavePath());
    const std::string path = Folder() + "/raw.log";
    w->ChooseLogFile = [&] { return TKavlin::TLogChoice{path, TLogFormat::Raw, false}; };
    ToggleLog(w);
    Connect(w);
    ASSERT_TRUE(w->Port().Connected());

    // Off: the sequences are bytes like any other.
    const std::string colourful = "\x1b[1;31mERROR\x1b[0m disk \x1b[2Kfull\r\n";
    pty.Send(colourful);
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).find("full\r\n") != std::string::npos; }));
    EXPECT_NE(AllLines(w).find(colourful), std::string::npos);

    // On: the colours go to the marks, the other sequences are hidden.
    w->ViewMenu().AnsiColorsAction->trigger();
    pty.Send(colourful);
    ASSERT_TRUE(
        PumpUntil([&] { return AllLines(w).find("ERROR disk full\r\n") != std::string::npos; }));
    const TRxView& view = w->RxView();
    const std::size_t line = view.LineCount() - 1;
    std::vector<TRxStyleMark> marks;
    view.StyleMarks(line, marks);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].Col, 0u);
    EXPECT_TRUE(marks[0].Style.Bold);
    EXPECT_EQ(marks[0].Style.Fg, TAnsiColor::Palette(1));
    EXPECT_EQ(marks[1].Col, 5u);
    EXPECT_EQ(marks[1].Style, TAnsiStyle{});

    // Find sees the text as shown.
    FindBar(w).Open();
    FindBar(w).QueryEdit->setText("ERROR disk full");
    w->FindStep(true);
    EXPECT_EQ(FindBar(w).Status->text().toStdString(), "1 of 1");

    // The raw log has every byte of both.
    ToggleLog(w);
    EXPECT_EQ(FileBytes(path), colourful + colourful);

    // Kept in the settings file; the next window starts with it.
    w->close();
    EXPECT_NE(ReadIni().find("\nAnsiColors=1\n"), std::string::npos) << ReadIni();
    TKavlin* next = MakeWindow();
    EXPECT_TRUE(next->ViewMenu().AnsiColorsAction->isChecked());
    EXPECT_TRUE(next->RxView().AnsiColors());
    next->ViewMenu().AnsiColorsAction->trigger();
    EXPECT_FALSE(next->RxView().AnsiColors());
    next->close();
    EXPECT_NE(ReadIni().find("\nAnsiColors=0\n"), std::string::npos) << ReadIni();
    EXPECT_TRUE(Errors.empty());
}

// The View menu is the window's context menu and the arrow in the input
// view's corner.
TEST_F(WindowTest, ViewMenuOpensFromTheInputViewAndItsCorner) {
    TKavlin* w = MakeWindow();
    TViewMenu& menu = w->ViewMenu();
    EXPECT_EQ(Views(w).Input->cornerWidget(), menu.CornerButton);
    EXPECT_EQ(menu.CornerButton->menu(), menu.Menu);
    QWidget* area = Views(w).Input->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                            area->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(area, &click);
    EXPECT_TRUE(PumpUntil([&] { return menu.Menu->isVisible(); }));
    menu.Menu->hide();
    QStringList texts;
    for (QAction* a : menu.Menu->actions()) texts << a->text();
    EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(),
              "ANSI colours||Zoom in|Zoom out|Normal size||Profiles");
}

// ---------------------------------------------------------------- zoom

TEST_F(WindowTest, ZoomKeysChangeBothViewsAndTheSizeIsKept) {
    TKavlin* w = MakeWindow();
    w->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }));
    TInputView* input = Views(w).Input;
    input->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return input->hasFocus(); }));
    const int normal = TInputView::kDefaultFontPixels;
    const int width = Views(w).InputWidth();
    EXPECT_EQ(width, input->width());  // the normal size wraps by the view's width
    auto size = [&] { return Views(w).FontPixelSize(); };

    QTest::keyClick(input, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(size(), 12);
    QTest::keyClick(input, Qt::Key_Equal, Qt::ControlModifier);  // the plus key without Shift
    EXPECT_EQ(size(), 13);
    QTest::keyClick(input, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(size(), 12);
    QTest::keyClick(input, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(size(), normal);
    // From another control too, and both views follow.
    SendBar(w).SendLine->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return SendBar(w).SendLine->hasFocus(); }));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(SendBar(w).SendLine, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(size(), 16);
    EXPECT_EQ(Views(w).Output->font().pixelSize(), 16);
    // Zoomed, the model wraps where the view's cells end.
    EXPECT_LT(Views(w).InputWidth(), width);
    const int columns = (input->width() - 30) / input->CharWidth();
    EXPECT_LE(std::abs((Views(w).InputWidth() - 30) / 7 - columns), 1);

    w->close();
    EXPECT_NE(ReadIni().find("\nFontSize=16\n"), std::string::npos) << ReadIni();
    TKavlin* next = MakeWindow();
    EXPECT_EQ(Views(next).FontPixelSize(), 16);
    next->ViewZoom(0);
    next->close();
    EXPECT_NE(ReadIni().find("\nFontSize=11\n"), std::string::npos);  // the key stays, at 11
    EXPECT_TRUE(Errors.empty());
}

// ---------------------------------------------------------------- theme

// Light and dark desktops: the input view keeps its colours (light on
// black), every colour it draws reads on what it is drawn on; the output
// view takes the desktop's colours; the lamps read on the window's
// background in every state. Checked on a window made under each palette
// and on one whose desktop changes while it is open.
TEST_F(WindowTest, ViewColoursReadOnLightAndDarkDesktops) {
    const QPalette before = QApplication::palette();
    const struct {
        const char* Name;
        QPalette Palette;
    } desktops[] = {{"light", QApplication::style()->standardPalette()}, {"dark", DarkDesktop()}};

    for (const auto& pair : InputViewColorPairs()) {
        EXPECT_GE(ContrastRatio(pair.Fore, pair.Back), 4.5) << pair.Name;
    }
    auto check = [](TKavlin* w, const QPalette& desktop, const char* name) {
        const QPalette in = Views(w).Input->palette();
        EXPECT_EQ(Rgb(in.color(QPalette::Base)), InputViewColors::Background) << name;
        EXPECT_EQ(Rgb(in.color(QPalette::Text)), InputViewColors::Text) << name;
        EXPECT_EQ(Rgb(in.color(QPalette::Highlight)), InputViewColors::Selection) << name;

        const QPalette out = Views(w).Output->palette();
        EXPECT_EQ(out.color(QPalette::Base), desktop.color(QPalette::Base)) << name;
        EXPECT_GE(ContrastRatio(Rgb(out.color(QPalette::Text)), Rgb(out.color(QPalette::Base))),
                  4.5)
            << name;

        std::vector<TLamp*> lamps;  // (no meta-object of its own: findChildren cannot tell)
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (auto* lamp = dynamic_cast<TLamp*>(c)) lamps.push_back(lamp);
        }
        ASSERT_GE(lamps.size(), 6u);
        for (TLamp* lamp : lamps) {
            const QWidget* under = lamp->parentWidget();
            const TRgb background = Rgb(under->palette().color(under->backgroundRole()));
            const TRgb edge = Rgb(lamp->EdgeColor());
            for (const QColor& fill :
                 {TLamp::Lime(), TLamp::Red(), TLamp::Dark(), TLamp::Yellow()}) {
                EXPECT_TRUE(LampReads(Rgb(fill), edge, background))
                    << name << " " << lamp->objectName().toStdString() << " "
                    << fill.name().toStdString();
            }
        }
        // The off signal lamp's edge is drawn in the edge colour.
        TLamp* cts = PortGroup(w).CtsLamp;
        EXPECT_GT(PixelsNear(cts->grab().toImage(), cts->EdgeColor()), 10) << name;
    };

    for (const auto& desktop : desktops) {
        QApplication::setPalette(desktop.Palette);
        PumpFor(50ms);
        TKavlin* w = MakeWindow();
        check(w, desktop.Palette, desktop.Name);
        w->close();
    }
    // The desktop turns dark while the window is open.
    QApplication::setPalette(desktops[0].Palette);
    TKavlin* w = MakeWindow();
    QApplication::setPalette(desktops[1].Palette);
    PumpFor(50ms);  // the widgets hear of it through the event loop
    check(w, desktops[1].Palette, "light, then dark");
    QApplication::setPalette(before);
    PumpFor(50ms);
}

// ---------------------------------------------------------------- old files

// A file written by an earlier version (every key it wrote, CR LF ends, a
// comment) comes back byte for byte while none of the new settings is
// changed; the window's first file has none of the new keys.
TEST_F(WindowTest, FilesOfEarlierVersionsStayByteForByte) {
    TKavlin* first = MakeWindow();
    first->close();
    const std::string fresh = ReadIni();
    for (const char* key : {"AnsiColors", "FontSize", "SendHistory"}) {
        EXPECT_EQ(fresh.find(key), std::string::npos) << key << " in\n" << fresh;
    }

    const std::string old =
        "; my bench\r\n"
        "[ComPort]\r\nPort=ttyUSB0\r\nBaudRate=115200\r\nStopBits=1\r\nDataBits=8\r\n"
        "Parity=None\r\nFlowControl=None\r\n"
        "[Makro]\r\nMakro1Text=AT\r\nMakro1End=CR\r\nMakro2Text=\r\nMakro2End=none\r\n"
        "Makro3Text=\r\nMakro3End=none\r\nMakro4Text=$55\r\nMakro4End=none\r\n"
        "[Test]\r\nEcho=0\r\nInterval=12\r\n"
        "[Terminal]\r\nShowHEX=0\r\nShowControlChars=1\r\n"
        "[Autosend]\r\nAutotiming=0\r\nWait=0\r\nFileLineEnd=CRLF\r\nQuestionLineEnd=CRLF\r\n"
        "AnswerLineEnd=CRLF\r\nRetryLineEnd=CRLF\r\nInterval=1\r\nQuestion=\r\nAnswer=\r\n"
        "TestInterval=100\r\nRetryCount=20\r\nRetryAnswer=\r\n";
    WriteIni(old);
    TKavlin* w = MakeWindow();
    w->ViewZoom(1);  // zoomed and back: the size is the default again
    w->ViewZoom(0);
    w->ViewMenu().AnsiColorsAction->trigger();  // on and off again
    w->ViewMenu().AnsiColorsAction->trigger();
    w->close();
    EXPECT_EQ(ReadIni(), old);
    EXPECT_TRUE(Errors.empty());
}
