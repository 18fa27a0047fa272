// The building blocks of the window's panels: controls made with their
// object name, caption and place (places at 96 dpi with the 11-pixel base
// font), the two fonts, and the accessibility helpers. Each panel builds its
// own controls with these; the window's layout pass fits texts afterwards.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TLamp;

template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

template <class T>
T* Place(T* w, int x, int y, int width = -1, int height = -1) {
    if (width < 0) {
        w->adjustSize();
        w->move(x, y);
    } else {
        w->setGeometry(x, y, width, height);
    }
    return w;
}

// The window's base font: the system's sans serif, 11 pixels high, regular.
// The weight is set, not left open: a font with an open weight takes the
// bold of a group box it sits in.
QFont BaseFont();
QFont BoldFont();  // 13 pixels, bold: group captions and the port group's labels

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y,
                  bool bold = false);
QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                        int h);
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                     int h);
QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                    int h = 21);
// An editable line-end box offering the five names, showing "none".
QComboBox* MakeLineEndBox(QWidget* parent, const char* name, int x, int y, int w);
QComboBox* MakePickList(QWidget* parent, const char* name, int x, int y, int w);
TLamp* MakeLamp(QWidget* parent, const char* name, QColor color, int x, int y, int w, int h);
QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* title);
// Children of a group keep the window's ordinary font; only the caption is
// bold. A child keeps a font of its own only when one was set on it (the
// port group's labels, the value labels): a font merely inherited from the
// group's bold caption font does not count.
void PlainChildren(QGroupBox* g);
QWidget* MakePanel(QWidget* parent, const char* name);

// Accessibility: every control gets a name a screen reader can say (buttons
// and check boxes say their caption already; fields and selectors take the
// label beside them, or a name of their own where there is none), lamps tell
// their state as text, tooltips explain what is not obvious, and the main
// buttons have Alt shortcuts: a mnemonic in a fixed caption, a shortcut
// shown in the tooltip where the handlers compare or change the caption.
void Describe(QWidget* w, const char* name, const char* tip = nullptr);
// The label named label (a child of window) names field.
void LabelFor(QWidget* window, const char* label, QWidget* field);
void Shortcut(QPushButton* b, const char* keys);
// A new caption for a button Shortcut() gave a key. The key stays (Qt's
// setText would put the new caption's mnemonic in its place: none at all for
// "Disconnect"), and a tooltip Shortcut() made names the new caption.
void SetButtonText(QPushButton* b, const QString& text);

// A group box's caption (the bridge's shows the library's name) in a
// smaller bold font when it is wider than its group, cut with "..." only
// when even that is too wide (the whole caption then in the tooltip).
void FitCaption(QGroupBox* group);

// Grow where text needs it (the places above are the layout at 96 dpi with
// the 11-pixel base font; fonts differ between systems): a button or box
// whose caption is wider than its place grows to the caption.
void FitToText(QAbstractButton* b);
// A button whose caption changes is as wide as its widest caption (plus
// the frame on each side).
void FitCaptions(QAbstractButton* b, const QStringList& captions, int frame = 4);

// Rows of controls: right starts after left (a field gives up width on its
// left to keep its right edge, anything else moves right); BeforeInRow the
// other way round: left ends before right (a field gives up width on its
// right, anything else moves left).
void AfterInRow(QWidget* left, QWidget* right, int gap = 2);
void BeforeInRow(QWidget* right, QWidget* left, int gap = 1);
