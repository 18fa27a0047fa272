/*
 * Makes named controls at fixed places and later corrects those places for the fonts really in
 * use. The Make functions create a child of the given parent, which owns it, then name and place
 * it. The fitting functions come afterwards and work on the current geometry: first the buttons
 * grow to their text, then the row functions push neighbours apart, one pair at a time. They keep
 * no state, so the order of the calls decides the result.
 */
#include "app/LayoutKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <algorithm>

#include "app/Lamp.h"
#include "app/TypedComboBox.h"
#include "terminal/LineEnd.h"

QFont BaseFont() {
    QFont f = QApplication::font();
    f.setPixelSize(11);
    f.setBold(false);
    return f;
}

QFont BoldFont() {
    QFont f = BaseFont();
    f.setPixelSize(13);
    f.setBold(true);
    return f;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y, bool bold) {
    auto* l = Named(new QLabel(QString::fromLatin1(text), parent), name);
    // The font has to be set before Place, which without a width sizes the label to its text in
    // the current font.
    if (bold) l->setFont(BoldFont());
    return Place(l, x, y);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                        int h) {
    return Place(Named(new QPushButton(QString::fromLatin1(text), parent), name), x, y, w, h);
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                     int h) {
    return Place(Named(new QCheckBox(QString::fromLatin1(text), parent), name), x, y, w, h);
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                    int h) {
    return Place(Named(new QLineEdit(QString::fromLatin1(text), parent), name), x, y, w, h);
}

QComboBox* MakeLineEndBox(QWidget* parent, const char* name, int x, int y, int w) {
    auto* c = Named(new QComboBox(parent), name);
    KeepTypedText(c);
    // The length is passed along, so the names need no terminating zero.
    for (auto n : kLineEndNames) c->addItem(QString::fromLatin1(n.data(), int(n.size())));
    c->setCurrentIndex(0);
    return Place(c, x, y, w, 21);
}

QComboBox* MakePickList(QWidget* parent, const char* name, int x, int y, int w) {
    auto* c = Named(new QComboBox(parent), name);
    c->setEditable(false);
    return Place(c, x, y, w, 21);
}

TLamp* MakeLamp(QWidget* parent, const char* name, QColor color, int x, int y, int w, int h) {
    return Place(Named(new TLamp(color, parent), name), x, y, w, h);
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* title) {
    auto* g = Named(new QGroupBox(QString::fromLatin1(title), parent), name);
    g->setFont(BoldFont());
    return g;
}

void PlainChildren(QGroupBox* g) {
    for (auto* w : g->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Only direct children are visited; widgets further down inherit the base font from them.
        // setFont sets this attribute as well, so a second run leaves these children alone.
        if (w->testAttribute(Qt::WA_SetFont)) continue;
        w->setFont(BaseFont());
    }
}

QWidget* MakePanel(QWidget* parent, const char* name) {
    return Named(new QWidget(parent), name);
}

void Describe(QWidget* w, const char* name, const char* tip) {
    w->setAccessibleName(QString::fromLatin1(name));
    if (tip) w->setToolTip(QString::fromLatin1(tip));
}

void LabelFor(QWidget* window, const char* label, QWidget* field) {
    if (auto* l = window->findChild<QLabel*>(QString::fromLatin1(label))) {
        l->setBuddy(field);
        // The colon is dropped from the spoken name: "Y from:" gives "Y from". If no label has
        // that object name, nothing changes.
        field->setAccessibleName(l->text().remove(QLatin1Char(':')).trimmed());
    }
}

namespace {

// "Connect (Alt+C)": the tooltip Shortcut() gives a button.
QString ShortcutTip(const QString& caption, const QKeySequence& keys) {
    return caption + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
           QLatin1Char(')');
}

}  // namespace

void Shortcut(QPushButton* b, const char* keys) {
    b->setShortcut(QKeySequence(QString::fromLatin1(keys)));
    b->setToolTip(ShortcutTip(b->text(), b->shortcut()));
}

void SetButtonText(QPushButton* b, const QString& text) {
    if (b->text() == text) return;
    const QKeySequence keys = b->shortcut();
    // Has to be worked out before the caption changes, as it compares with the tooltip for the old
    // one. A tooltip written by hand, such as the plot's Pause button has, does not match and is
    // kept.
    const bool madeTip = b->toolTip() == ShortcutTip(b->text(), keys);
    b->setText(text);
    b->setShortcut(keys);
    if (madeTip) b->setToolTip(ShortcutTip(text, keys));
}

void FitCaption(QGroupBox* group) {
    // Starts again from the full size, so a group that has become wider gets its larger caption
    // back.
    group->setFont(BoldFont());
    group->setToolTip(QString());
    if (QWidget* parent = group->parentWidget(); parent && parent->layout()) {
        parent->layout()->activate();  // the group's width, if it was hidden until now
    }
    auto drawn = [group] {  // where the style draws the caption
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        opt.textAlignment = group->alignment();
        return group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel,
                                              group);
    };
    QFont f = group->font();
    // The style measures with the group's own font, so each smaller size is set on the group
    // before the next look. From 13 pixels this takes at most four steps, down to 9.
    while (!group->rect().contains(drawn()) && f.pixelSize() > 9) {
        f.setPixelSize(f.pixelSize() - 1);
        group->setFont(f);
    }
    if (group->rect().contains(drawn())) return;
    const QString whole = group->title();
    const QFontMetrics fm(f);
    // Leaves the caption's left offset free on both sides and 8 pixels more: a group 150 wide with
    // its caption at 8 has 150 - 16 - 8 = 126 pixels for the text.
    group->setTitle(fm.elidedText(whole, Qt::ElideRight, group->width() - 2 * drawn().x() - 8));
    group->setToolTip(whole);
}

void FitToText(QAbstractButton* b) {
    // Grows to the right and never shrinks; a neighbour it now covers has to be moved with
    // AfterInRow.
    b->resize(std::max(b->width(), b->sizeHint().width()), b->height());
}

void FitCaptions(QAbstractButton* b, const QStringList& captions, int frame) {
    const QFontMetrics fm(b->font());
    int widest = 0;
    for (const QString& c : captions) widest = std::max(widest, fm.horizontalAdvance(c));
    // With a widest caption of 72 and a frame of 4, a button 70 wide grows to 80; one already 90
    // wide stays.
    b->resize(std::max(b->width(), widest + 2 * frame), b->height());
}

void AfterInRow(QWidget* left, QWidget* right, int gap) {
    const int start = left->x() + left->width() + gap;
    if (right->x() >= start) return;
    // With left at 8, 80 wide, and a gap of 4, start is 92. A button at 82 moves to 92; a field at
    // 82, 90 wide, starts at 92 with 80, so its right edge stays at 172.
    const int shift = start - right->x();
    const bool field = qobject_cast<QLineEdit*>(right) || qobject_cast<QComboBox*>(right);
    right->setGeometry(start, right->y(), field ? right->width() - shift : right->width(),
                       right->height());
}

// The other way round: left ends before right (a field gives up width on
// its right, anything else moves left).
void BeforeInRow(QWidget* right, QWidget* left, int gap) {
    // With right at 200 and a gap of 1, end is 199. A field at 100, 110 wide, shrinks to 99; a
    // label of that size moves to 89.
    const int end = right->x() - gap;  // first column left must not reach
    if (left->x() + left->width() <= end) return;
    const bool field = qobject_cast<QLineEdit*>(left) || qobject_cast<QComboBox*>(left);
    if (field) {
        left->resize(end - left->x(), left->height());
    } else {
        left->move(end - left->width(), left->y());
    }
}
