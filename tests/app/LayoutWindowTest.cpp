// The window's layout as a person sees it: every text fits its control,
// no two controls overlap, the window stays on its screen when the side
// panels widen it, and every control can be named by assistive technology.
// Run at 100% and, by a second test run with QT_SCALE_FACTOR=2, at 200%.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QToolButton>
#include <algorithm>

#include "WindowFixture.h"
#include "app/FramesPanel.h"
#include "app/Lamp.h"
#include "bridge/VirtualCom.h"
#include "support/FakeSystem.h"
#include "terminal/InputView.h"
#include "terminal/LineEnd.h"
#include "terminal/SendQueue.h"

namespace {

// Controls of the window made by the program (named), visible now.
std::vector<QWidget*> VisibleControls(TKavlin* w) {
    std::vector<QWidget*> out;
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (!c->isVisibleTo(w)) continue;
        out.push_back(c);
    }
    return out;
}

std::string Name(const QWidget* c) {
    return c->objectName().toStdString();
}

// Why the control's text does not fit, or "" when it does.
std::string TextProblem(QWidget* c) {
    const QFontMetrics fm(c->font());
    auto tooWide = [&](const QString& text, int room) -> std::string {
        const int need = fm.horizontalAdvance(text);
        if (need <= room) return {};
        return "\"" + text.toStdString() + "\" needs " + std::to_string(need) + " px, has " +
               std::to_string(room);
    };
    if (fm.height() > c->height()) {
        return "font " + std::to_string(fm.height()) + " px high, control " +
               std::to_string(c->height());
    }
    if (auto* l = qobject_cast<QLabel*>(c)) {
        if (l->text().isEmpty() || l->wordWrap()) return {};
        return tooWide(l->text(), l->contentsRect().width());
    }
    if (auto* b = qobject_cast<QPushButton*>(c)) {
        return tooWide(b->text(), b->width() - 6);  // the frame and a little air
    }
    if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c)) {
        auto* b = static_cast<QAbstractButton*>(c);
        const int need = b->sizeHint().width();
        if (need <= b->width()) return {};
        return "\"" + b->text().toStdString() + "\" needs " + std::to_string(need) + " px, has " +
               std::to_string(b->width());
    }
    if (auto* box = qobject_cast<QComboBox*>(c)) {
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                         QStyle::SC_ComboBoxEditField, box);
        for (int i = 0; i < box->count(); ++i) {
            // Line-end names and selectors' items; port names may be any length.
            if (box->objectName() == QLatin1String("ComComboBox1")) break;
            // A macro's check choices are wider than its box: its list and its
            // tooltip show them whole (WidestRunningTextsFit).
            if (LineEndCheck(box->itemText(i).toStdString())) continue;
            if (auto p = tooWide(box->itemText(i), field.width()); !p.empty()) return p;
        }
        return {};
    }
    if (auto* g = qobject_cast<QGroupBox*>(c)) {
        // The caption where the style draws it, in the font it draws it with.
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        opt.textAlignment = g->alignment();
        const QRect label =
            g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        if (g->rect().contains(label)) return tooWide(g->title(), g->width() - label.x());
        return "caption \"" + g->title().toStdString() + "\" drawn at " +
               std::to_string(label.x()) + ".." + std::to_string(label.right()) + ", group " +
               std::to_string(g->width()) + " px wide";
    }
    if (auto* b = qobject_cast<QToolButton*>(c)) {
        return tooWide(b->text(), b->width() - 4);  // the frame
    }
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        return tooWide(e->text(), e->width() - 6);
    }
    return {};
}

void CheckFitAndOverlap(TKavlin* w, const char* state) {
    SCOPED_TRACE(state);
    const auto controls = VisibleControls(w);
    for (QWidget* c : controls) {
        if (const std::string p = TextProblem(c); !p.empty()) ADD_FAILURE() << Name(c) << ": " << p;
        // Inside its parent: nothing cut off at the parent's edge.
        if (QWidget* parent = c->parentWidget();
            parent && parent != w && !parent->inherits("QSplitter")) {
            QRect used = c->geometry();
            if (auto* l = qobject_cast<QLabel*>(c)) {  // a label's text, not its box, must show
                used.setWidth(l->text().isEmpty() ? 1
                                                  : std::min(used.width(), l->sizeHint().width()));
            }
            if (!parent->rect().contains(used)) {
                ADD_FAILURE() << Name(c) << " sticks out of " << Name(parent);
            }
        }
    }
    // Nothing past the window's edge: a control (a label: its text) lies inside the window.
    for (QWidget* c : controls) {
        QRect used(c->mapTo(w, QPoint(0, 0)), c->size());
        if (auto* l = qobject_cast<QLabel*>(c)) {
            used.setWidth(l->text().isEmpty() ? 1 : std::min(used.width(), l->sizeHint().width()));
        }
        if (!w->rect().contains(used)) ADD_FAILURE() << Name(c) << " runs past the window's edge";
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->parentWidget() != b->parentWidget()) continue;
            if (a->geometry().intersects(b->geometry())) {
                ADD_FAILURE() << Name(a) << " and " << Name(b) << " overlap";
            }
        }
    }
}

}  // namespace

TEST_F(WindowTest, EveryTextFitsAndNoControlsOverlap) {
    TKavlin* w = MakeWindow();
    CheckFitAndOverlap(w, "at start");
    ToggleTester(w);
    ToggleAutosend(w);
    CheckFitAndOverlap(w, "both side panels");
    TogglePlot(w);
    CheckFitAndOverlap(w, "with the plot");
    ToggleTap(w);
    CheckFitAndOverlap(w, "with the tap");
    ToggleFrames(w);
    CheckFitAndOverlap(w, "with the frames panel");
    // Its fields of every framing mode, and the register table of the Modbus decoder.
    TFramesPanel& f = w->FramesPanel();
    for (int mode = 0; mode < f.ModeBox->count(); ++mode) {
        f.ModeBox->setCurrentIndex(mode);
        f.ModeChosen();
        CheckFitAndOverlap(w, f.ModeBox->currentText().toStdString().c_str());
    }
    f.DecoderBox->setCurrentIndex(f.DecoderBox->findData(QStringLiteral("modbus")));
    f.DecoderChosen();
    ASSERT_TRUE(f.TableArea->isVisibleTo(w));
    CheckFitAndOverlap(w, "with the register table");
}

TEST_F(WindowTest, SidePanelsKeepTheWindowOnItsScreen) {
    TKavlin* w = MakeWindow();
    const QRect screen = w->screen()->availableGeometry();
    w->move(screen.right() - w->frameGeometry().width() + 1, w->y());  // at the right edge
    ToggleTester(w);
    ToggleAutosend(w);
    TogglePlot(w);
    ToggleTap(w);
    ToggleFrames(w);
    // Moved left to stay on the screen; a window wider than the screen keeps its left edge on it.
    EXPECT_GE(w->frameGeometry().left(), screen.left());
    if (w->frameGeometry().width() <= screen.width()) {
        EXPECT_LE(w->frameGeometry().right(), screen.right());
    } else {
        EXPECT_EQ(w->frameGeometry().left(), screen.left());
    }
    ToggleTap(w);
    ToggleFrames(w);
    TogglePlot(w);
    ToggleAutosend(w);
    ToggleTester(w);
    EXPECT_GE(w->frameGeometry().left(), screen.left());
    if (w->frameGeometry().width() <= screen.width()) {
        EXPECT_TRUE(screen.contains(w->frameGeometry()));
    }
}

TEST_F(WindowTest, EveryControlHasAnAccessibleName) {
    TKavlin* w = MakeWindow();
    ToggleTester(w);
    ToggleAutosend(w);
    TogglePlot(w);
    ToggleTap(w);
    ToggleFrames(w);
    int named = 0;
    for (QWidget* c : VisibleControls(w)) {
        if (c == nullptr) continue;
        const bool interactive = qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
                                 qobject_cast<QLineEdit*>(c) || qobject_cast<QSlider*>(c) ||
                                 qobject_cast<QListView*>(c) || qobject_cast<QPlainTextEdit*>(c) ||
                                 dynamic_cast<TLamp*>(c) || c->inherits("QAbstractScrollArea");
        if (!interactive) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(a, nullptr) << Name(c);
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << Name(c) << " has no name";
        ++named;
    }
    EXPECT_GT(named, 50);

    // Fields take the label beside them.
    // (Qt names a pick-only list by its current item on Linux, so the label is checked on the
    // widget.)
    EXPECT_EQ(PortGroup(w).BaudRateBox->accessibleName(), "Baud Rate");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(AutosendPanel(w).QuestionEdit)
                  ->text(QAccessible::Name),
              "Question");
    // Lamps say their state in words and follow it.
    QAccessibleInterface* cts = QAccessible::queryAccessibleInterface(PortGroup(w).CtsLamp);
    EXPECT_EQ(cts->text(QAccessible::Name), "CTS off");
    PortGroup(w).CtsLamp->SetColor(TLamp::Red());
    EXPECT_EQ(cts->text(QAccessible::Name), "CTS on");
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(PortGroup(w).ConnectedLamp)->text(QAccessible::Name),
        "Not connected");
    // Main buttons have keyboard shortcuts; the unclear controls explain themselves.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Frame().ExitButton)
                  ->text(QAccessible::Accelerator)
                  .toUpper(),
              QKeySequence(QStringLiteral("Alt+X")).toString(QKeySequence::NativeText).toUpper());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Frame().ExitButton)->text(QAccessible::Name),
              "Exit");
    for (QPushButton* b :
         {PortGroup(w).ConnectButton, Tester(w).StartButton, SendBar(w).MacroButton[0]}) {
        EXPECT_FALSE(b->shortcut().isEmpty()) << Name(b);
        EXPECT_TRUE(b->toolTip().contains(b->shortcut().toString(QKeySequence::NativeText)));
    }
    for (QWidget* c : std::initializer_list<QWidget*>{
             Tester(w).EchoBox, AutosendPanel(w).AutotimingMode, SendBar(w).MacroLineEnd[0],
             AutosendPanel(w).FileLineEndBox, AutosendPanel(w).QuestionLineEndBox}) {
        EXPECT_FALSE(c->toolTip().isEmpty()) << Name(c);
    }
}

// The texts that grow while the program runs, at their widest: the companion
// library's name as the bridge group's caption, a capture file's name and
// size, the send progress figures, the line settings with 1.5 stop bits and a
// port name longer than its box.
TEST_F(WindowTest, WidestRunningTextsFit) {
    SetVirtualComFolder(PORTMESH_FOLDER);
    TFakeSystem sys;
    sys.UsbTty("ttyUSB0", "1-1", "FT232R USB UART", "FTDI", "A10KZ3Q1");
    TKavlin::SetSystemRoot(sys.Root().string());
    TKavlin* w = MakeWindow(true, [](TKavlin* k) { k->SetStartChoice("/tmp/kavlin-a", "", 0); });
    ASSERT_FALSE(VirtualComGroup(w).isHidden());
    ToggleTester(w);
    ToggleAutosend(w);

    const std::string logPath = Folder() + "/capture-session-of-the-long-night-shift.bin";
    w->ChooseLogFile = [&] {
        TKavlin::TLogChoice c;
        c.Path = logPath;
        return std::optional<TKavlin::TLogChoice>(c);
    };
    ToggleLog(w);
    ASSERT_TRUE(w->Log().Active());
    SendBar(w).ProgressRow->show();
    SendBar(w).Figures->setText(QString::fromLatin1(ProgressText(1541376, 5242917, 725)));
    for (QAction* sub : PortGroup(w).LineButton->menu()->actions()) {
        if (sub->text() != QLatin1String("Stop bits")) continue;
        for (QAction* a : sub->menu()->actions())
            if (a->text() == QLatin1String("1.5")) a->trigger();
    }
    ASSERT_EQ(PortGroup(w).LineButton->text(), "8N1.5");
    PumpFor(std::chrono::milliseconds(20));  // layouts settle
    CheckFitAndOverlap(w, "widest running texts");

    // The capture's size shows whatever its name; the whole name is in the tooltip.
    EXPECT_TRUE(Timeline(w).LogLabel->isVisibleTo(w));
    EXPECT_TRUE(Timeline(w).LogLabel->text().endsWith(QLatin1String("0 bytes")))
        << Timeline(w).LogLabel->text().toStdString();
    EXPECT_TRUE(Timeline(w).LogLabel->toolTip().contains(QString::fromLatin1(logPath)));
    // A port name longer than its box: the whole name in the tooltip, a list wide enough for its
    // entries.
    EXPECT_EQ(PortGroup(w).PortBox->lineEdit()->text(), "/tmp/kavlin-a");
    EXPECT_TRUE(PortGroup(w).PortBox->toolTip().contains(QLatin1String("/tmp/kavlin-a")));
    PortGroup(w).PortBox->lineEdit()->setText(
        QStringLiteral("/dev/serial/by-id/usb-typed-but-not-applied"));
    EXPECT_TRUE(
        PortGroup(w).PortBox->toolTip().contains(QLatin1String("usb-typed-but-not-applied")));
    PortGroup(w).PortBox->showPopup();
    PumpFor(std::chrono::milliseconds(20));
    const QFontMetrics fm(PortGroup(w).PortBox->view()->font());
    EXPECT_GE(PortGroup(w).PortBox->view()->viewport()->width(),
              fm.horizontalAdvance(PortGroup(w).PortBox->itemText(0)));
    PortGroup(w).PortBox->hidePopup();

    // A macro's widest check choice: the list shows it whole, the tooltip names it.
    QComboBox* end = SendBar(w).MacroLineEnd[0];
    end->setCurrentIndex(end->findText(QStringLiteral("+ CRC16 XMODEM")));
    ASSERT_EQ(end->currentText(), "+ CRC16 XMODEM");
    EXPECT_TRUE(end->toolTip().contains(QLatin1String("+ CRC16 XMODEM")));
    end->showPopup();
    PumpFor(std::chrono::milliseconds(20));
    const QFontMetrics listFont(end->view()->font());
    for (int i = 0; i < end->count(); ++i) {
        EXPECT_GE(end->view()->viewport()->width(), listFont.horizontalAdvance(end->itemText(i)))
            << end->itemText(i).toStdString();
    }
    end->hidePopup();
}

// At the default size the input view shows as many lines as it did before the
// timeline and Break controls joined the sending area: its viewport was 310
// px high at 630x545 then.
TEST_F(WindowTest, InputViewKeepsItsLinesAtTheDefaultSize) {
    TKavlin* w = MakeWindow();
    ASSERT_EQ(w->size(), QSize(630, 545));
    PumpFor(std::chrono::milliseconds(20));
    const int line = QFontMetrics(Views(w).Input->font()).lineSpacing();
    EXPECT_GE(Views(w).Input->viewport()->height() / line, 310 / line)
        << "viewport " << Views(w).Input->viewport()->height() << " px, lines " << line << " px";
}
