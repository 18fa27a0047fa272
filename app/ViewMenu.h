// The window's View menu: "ANSI colours" (the input view draws the colours a
// device prints), the views' zoom ("Zoom in" Ctrl+Plus, "Zoom out"
// Ctrl+Minus, "Normal size" Ctrl+0) and "Profiles" ("Save as...", "Open...":
// the window keeps its settings in another file).
//
// Where it opens: on a right click anywhere in the window that has no menu
// of its own (the input view, the panels' free places; text boxes keep
// theirs), and from the small button in the input view's corner between its
// scroll bars (three bars). The zoom keys work from every control but the output view,
// where every key that types goes to the device (so Ctrl+0 sends "0").
//
// The menu owns its actions, the shortcuts and the button; it knows nothing
// of the views or the settings: the window hears the choices through the
// callbacks (each runs under Guard) and tells the menu what to show.
#pragma once

#include <QObject>
#include <functional>

class QAbstractScrollArea;
class QAction;
class QMenu;
class QToolButton;
class QWidget;

class TViewMenu : public QObject {
  public:
    // The menu for window, its button in the corner of view.
    TViewMenu(QWidget* window, QAbstractScrollArea* view);

    std::function<void(bool on)> OnAnsiColors;  // "ANSI colours" ticked or cleared
    std::function<void(int step)> OnZoom;       // +1 in, -1 out, 0 the normal size
    std::function<void()> OnSaveProfileAs;      // "Profiles" > "Save as..."
    std::function<void()> OnOpenProfile;        // "Profiles" > "Open..."

    // "ANSI colours" shows on (the settings were loaded), without a callback.
    void ShowAnsiColors(bool on);
    // Opens the menu at a place on the screen (the window's context menu).
    void Popup(const QPoint& global);

    QMenu* Menu = nullptr;
    QAction* AnsiColorsAction = nullptr;   // "ANSI colours" (checkable)
    QAction* ZoomInAction = nullptr;       // "Zoom in"
    QAction* ZoomOutAction = nullptr;      // "Zoom out"
    QAction* NormalSizeAction = nullptr;   // "Normal size"
    QAction* SaveProfileAction = nullptr;  // "Save as..."
    QAction* OpenProfileAction = nullptr;  // "Open..."
    QToolButton* CornerButton = nullptr;   // the three bars (ViewMenuButton)

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* FWindow;
};
