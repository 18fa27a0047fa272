// Binds the controls' signals to the window's handlers. Every handler runs
// under Guard, so what it raises is shown and the program goes on.
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/DropDownComboBox.h"
#include "app/ErrorBox.h"
#include "app/FeaturesGroup.h"
#include "app/Kavlin.h"
#include "app/PortGroup.h"
#include "terminal/InputView.h"

namespace {
// The typing rules of the output view: the byte a key sends, or -1 for a key
// that sends nothing (arrows, function keys, Delete) or that the view handles
// itself (paste). Alt and Ctrl do not stop a key: Alt+letter sends the letter.
int TypedByte(const QKeyEvent& ke) {
    if (ke.matches(QKeySequence::Paste) || ke.key() == Qt::Key_Delete) return -1;
    const QString text = ke.text();
    if (text.size() != 1 || text[0].unicode() > 255) return -1;
    return text[0].unicode();
}

template <class Fn>
void OnClick(QPushButton* b, TKavlin* w, Fn fn) {
    QObject::connect(b, &QPushButton::clicked, w, [w, fn] { Guard([w, fn] { (w->*fn)(); }); });
}
}  // namespace

void TKavlin::ConnectHandlers() {
    FPortGroup->OnConnect = [this] { Button1Click(); };
    FPortGroup->OnNewWindow = [this] { Button7Click(); };
    FPortGroup->OnPicked = [this](int selector, int index) { ComComboBox1Change(selector, index); };
    OnClick(Button5, this, &TKavlin::Button5Click);
    FFeatures->OnTester = [this] { ShowHideTester(); };
    FFeatures->OnAutosend = [this] { ShowHideAutosend(); };

    connect(Memo1, &TInputView::doubleClicked, this,
            [this] { Guard([this] { Memo1DblClick(); }); });
    Memo2->installEventFilter(this);
    ConnectSendHandlers();
    ConnectTimelineHandlers();
}

bool TKavlin::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo2 && event->type() == QEvent::ShortcutOverride) {
        // The output view is where keys go to the device: a key it sends is
        // taken by the view, so no shortcut of the window (Alt+X, the
        // buttons' Alt letters) fires while the view has the focus.
        if (TypedByte(*static_cast<QKeyEvent*>(event)) < 0) return false;
        event->accept();
        return true;
    }
    if (watched == Memo2 && event->type() == QEvent::KeyPress) {
        // Paste (Ctrl+V, Shift+Insert) is the view's: it sends the clipboard's
        // text (TOutputView). Delete edits the view only. Keys that deliver
        // no character (arrows, function keys) send nothing.
        const int typed = TypedByte(*static_cast<QKeyEvent*>(event));
        if (typed < 0) return false;
        const auto key = static_cast<unsigned char>(typed);
        bool ok = false;
        Guard([&] { ok = Memo2KeyPress(key); });
        return !ok;  // a key whose send failed is dropped
    }
    return QWidget::eventFilter(watched, event);
}
