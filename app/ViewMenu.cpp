#include "app/ViewMenu.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"

namespace {
// One shortcut of the window for all of keys, triggering action.
void WindowKeys(QWidget* window, const QList<QKeySequence>& keys, QAction* action) {
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
}
}  // namespace

TViewMenu::TViewMenu(QWidget* window, QAbstractScrollArea* view)
    : QObject(window), FWindow(window) {
    Menu = new QMenu(window);
    Menu->setObjectName(QStringLiteral("ViewMenu"));
    Menu->setToolTipsVisible(true);
    AnsiColorsAction = Menu->addAction(QStringLiteral("ANSI colours"));
    AnsiColorsAction->setCheckable(true);
    AnsiColorsAction->setToolTip(
        QStringLiteral("Colours and bold a device prints with escape sequences; the other "
                       "sequences are hidden"));
    Menu->addSeparator();
    ZoomInAction = Menu->addAction(QStringLiteral("Zoom in"));
    ZoomInAction->setShortcut(QKeySequence(QKeySequence::ZoomIn));
    ZoomOutAction = Menu->addAction(QStringLiteral("Zoom out"));
    ZoomOutAction->setShortcut(QKeySequence(QKeySequence::ZoomOut));
    NormalSizeAction = Menu->addAction(QStringLiteral("Normal size"));
    NormalSizeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    Menu->addSeparator();
    QMenu* profiles = Menu->addMenu(QStringLiteral("Profiles"));
    SaveProfileAction = profiles->addAction(QStringLiteral("Save as..."));
    OpenProfileAction = profiles->addAction(QStringLiteral("Open..."));
    // The menu shows the keys; the window's shortcuts make them work (the
    // actions are not in the window, so theirs would not fire). Ctrl+= is
    // the plus key without Shift.
    for (QAction* a : {ZoomInAction, ZoomOutAction, NormalSizeAction})
        a->setShortcutContext(Qt::WidgetShortcut);
    QList<QKeySequence> zoomIn = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    const QKeySequence ctrlEqual(Qt::CTRL | Qt::Key_Equal);
    if (!zoomIn.contains(ctrlEqual)) zoomIn.append(ctrlEqual);
    WindowKeys(window, zoomIn, ZoomInAction);
    WindowKeys(window, QKeySequence::keyBindings(QKeySequence::ZoomOut), ZoomOutAction);
    WindowKeys(window, {QKeySequence(Qt::CTRL | Qt::Key_0)}, NormalSizeAction);

    CornerButton = new QToolButton(view);
    CornerButton->setObjectName(QStringLiteral("ViewMenuButton"));
    // Three bars, unlike the scroll bars' arrows beside it.
    CornerButton->setText(QStringLiteral("\u2261"));
    // The controls' font, not the view's: the corner is a scroll bar wide
    // however far the view is zoomed or however tall its fixed font is.
    CornerButton->setFont(BaseFont());
    CornerButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    CornerButton->setPopupMode(QToolButton::InstantPopup);
    CornerButton->setStyleSheet(QStringLiteral(
        "QToolButton { padding: 0px; } QToolButton::menu-indicator { image: none; }"));
    CornerButton->setMenu(Menu);
    CornerButton->setFocusPolicy(Qt::NoFocus);
    CornerButton->setToolTip(QStringLiteral("View: ANSI colours, zoom, profiles"));
    CornerButton->setAccessibleName(QStringLiteral("View menu"));
    view->setCornerWidget(CornerButton);

    auto guarded = [](const std::function<void()>& fn) {
        Guard([&fn] {
            if (fn) fn();
        });
    };
    connect(AnsiColorsAction, &QAction::toggled, this, [this](bool on) {
        Guard([this, on] {
            if (OnAnsiColors) OnAnsiColors(on);
        });
    });
    connect(ZoomInAction, &QAction::triggered, this, [this] {
        Guard([this] {
            if (OnZoom) OnZoom(1);
        });
    });
    connect(ZoomOutAction, &QAction::triggered, this, [this] {
        Guard([this] {
            if (OnZoom) OnZoom(-1);
        });
    });
    connect(NormalSizeAction, &QAction::triggered, this, [this] {
        Guard([this] {
            if (OnZoom) OnZoom(0);
        });
    });
    connect(SaveProfileAction, &QAction::triggered, this,
            [this, guarded] { guarded(OnSaveProfileAs); });
    connect(OpenProfileAction, &QAction::triggered, this,
            [this, guarded] { guarded(OnOpenProfile); });
    window->installEventFilter(this);
}

void TViewMenu::ShowAnsiColors(bool on) {
    const QSignalBlocker block(AnsiColorsAction);
    AnsiColorsAction->setChecked(on);
}

void TViewMenu::Popup(const QPoint& global) {
    Menu->popup(global);
}

bool TViewMenu::eventFilter(QObject* watched, QEvent* event) {
    // A right click that no control took reaches the window.
    if (watched == FWindow && event->type() == QEvent::ContextMenu) {
        Popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}
