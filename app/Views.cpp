#include "app/Views.h"

#include <QKeyEvent>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"
#include "app/WidgetText.h"
#include "terminal/InputView.h"
#include "terminal/OutputView.h"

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
}  // namespace

TViews::TViews(QWidget* parent, TRxView& model) : QSplitter(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("Splitter1"));
    setHandleWidth(3);
    setChildrenCollapsible(false);
    Input = Named(new TInputView(model, this), "Memo1");
    Output = Named(new TOutputView(this), "Memo2");
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(TInputView::kDefaultFontPixels);
    Output->setFont(mono);
    Output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Output->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    addWidget(Input);
    addWidget(Output);
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    // The output view is small: the send line under it holds what is typed
    // as lines, and the input view keeps its lines at the default size.
    Output->setMinimumHeight(36);  // below its scroll bar's own minimum
    setSizes({300, 42});
    ::Describe(Input, "Received data", "What arrives; double-click clears it");
    ::Describe(Output, "Sent data", "Type here to send keys; sent macros are traced here");
    Output->installEventFilter(this);

    connect(Input, &TInputView::doubleClicked, this, [this] {
        Guard([this] {
            if (OnClear) OnClear();
        });
    });
    Output->OnPaste = [this](const std::string& bytes) {
        bool ok = false;
        Guard([&] { ok = OnPaste && OnPaste(bytes); });
        return ok;
    };
}

void TViews::Refresh() {
    Input->ModelChanged();
}

int TViews::InputWidth() const {
    return Input->WrapWidth();
}

void TViews::SetFontPixelSize(int pixels) {
    Input->SetFontPixelSize(pixels);
    QFont mono = Output->font();
    mono.setPixelSize(Input->FontPixelSize());
    Output->setFont(mono);
}

int TViews::FontPixelSize() const {
    return Input->FontPixelSize();
}

void TViews::AppendLine(const std::string& bytes) {
    Output->appendPlainText(BytesToDisplay(bytes));
}

std::string TViews::OutputBytes() const {
    return DisplayToBytes(Output->toPlainText());
}

bool TViews::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Output && event->type() == QEvent::ShortcutOverride) {
        // The output view is where keys go to the device: a key it sends is
        // taken by the view, so no shortcut of the window (Alt+X, the
        // buttons' Alt letters) fires while the view has the focus.
        if (TypedByte(*static_cast<QKeyEvent*>(event)) < 0) return false;
        event->accept();
        return true;
    }
    if (watched == Output && event->type() == QEvent::KeyPress) {
        // Paste (Ctrl+V, Shift+Insert) is the view's: it sends the clipboard's
        // text (TOutputView). Delete edits the view only. Keys that deliver
        // no character (arrows, function keys) send nothing.
        const int typed = TypedByte(*static_cast<QKeyEvent*>(event));
        if (typed < 0) return false;
        const auto key = static_cast<unsigned char>(typed);
        bool ok = false;
        Guard([&] { ok = OnKey && OnKey(key); });
        return !ok;  // a key whose send failed is dropped
    }
    return QSplitter::eventFilter(watched, event);
}
