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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "WindowFixture.h"
#include "app/Lamp.h"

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
            if (auto p = tooWide(box->itemText(i), field.width()); !p.empty()) return p;
        }
        return {};
    }
    if (auto* g = qobject_cast<QGroupBox*>(c)) {
        QFont f = g->font();
        return tooWide(g->title(), g->width() - 8);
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
    w->Button10->click();
    w->Button13->click();
    CheckFitAndOverlap(w, "both side panels");
}

TEST_F(WindowTest, SidePanelsKeepTheWindowOnItsScreen) {
    TKavlin* w = MakeWindow();
    const QRect screen = w->screen()->availableGeometry();
    w->move(screen.right() - w->frameGeometry().width() + 1, w->y());  // at the right edge
    w->Button10->click();
    w->Button13->click();
    // Moved left to stay on the screen; a window wider than the screen keeps its left edge on it.
    EXPECT_GE(w->frameGeometry().left(), screen.left());
    if (w->frameGeometry().width() <= screen.width()) {
        EXPECT_LE(w->frameGeometry().right(), screen.right());
    } else {
        EXPECT_EQ(w->frameGeometry().left(), screen.left());
    }
    w->Button13->click();
    w->Button10->click();
    EXPECT_GE(w->frameGeometry().left(), screen.left());
    if (w->frameGeometry().width() <= screen.width()) {
        EXPECT_TRUE(screen.contains(w->frameGeometry()));
    }
}

TEST_F(WindowTest, EveryControlHasAnAccessibleName) {
    TKavlin* w = MakeWindow();
    w->Button10->click();
    w->Button13->click();
    int named = 0;
    for (QWidget* c : VisibleControls(w)) {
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
    EXPECT_EQ(w->ComComboBox2->accessibleName(), "Baud Rate");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Edit6)->text(QAccessible::Name), "Question");
    // Lamps say their state in words and follow it.
    QAccessibleInterface* cts = QAccessible::queryAccessibleInterface(w->ComLed1);
    EXPECT_EQ(cts->text(QAccessible::Name), "CTS off");
    w->ComLed1->SetColor(TLamp::Red());
    EXPECT_EQ(cts->text(QAccessible::Name), "CTS on");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Shape1)->text(QAccessible::Name),
              "Not connected");
    // Main buttons have keyboard shortcuts; the unclear controls explain themselves.
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(w->Button5)->text(QAccessible::Accelerator).toUpper(),
        QKeySequence(QStringLiteral("Alt+X")).toString(QKeySequence::NativeText).toUpper());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w->Button5)->text(QAccessible::Name), "Exit");
    for (QPushButton* b : {w->Button1, w->Button6, w->Button2}) {
        EXPECT_FALSE(b->shortcut().isEmpty()) << Name(b);
        EXPECT_TRUE(b->toolTip().contains(b->shortcut().toString(QKeySequence::NativeText)));
    }
    for (QWidget* c : std::initializer_list<QWidget*>{w->CheckBox4, w->RadioButton2, w->ComboBox2,
                                                      w->ComboBox6, w->ComboBox7}) {
        EXPECT_FALSE(c->toolTip().isEmpty()) << Name(c);
    }
}
