// The receive and output views ("Splitter1"): the input view above
// ("Memo1": what arrives, drawn from the window's receive view model;
// double-click clears it) and the output view below ("Memo2": where keys go
// to the device, where sent macros are traced). The splitter gives the
// input view what the window grows by.
//
// The panel owns the two views, the splitter and the output view's typing
// rules: a key that delivers one character (Alt and Ctrl do not stop a key:
// Alt+letter sends the letter) goes to OnKey and no shortcut of the window
// fires while the output view has the focus; paste (Ctrl+V, Shift+Insert),
// Delete, arrows and function keys send nothing by themselves (a paste goes
// to OnPaste). The window does the sending. Both views share one font size
// (zoom, SetFontPixelSize).
#pragma once

#include <QSplitter>
#include <functional>
#include <string>

class TInputView;
class TOutputView;
class TRxView;

class TViews : public QSplitter {
  public:
    TViews(QWidget* parent, TRxView& model);

    // A typed key's byte; false drops the key (its send failed).
    std::function<bool(unsigned char key)> OnKey;
    // Pasted or dropped text as bytes; false when it could not be sent.
    std::function<bool(const std::string& bytes)> OnPaste;
    std::function<void()> OnClear;  // double-click in the input view (runs under Guard)

    // The receive view model changed: the input view follows.
    void Refresh();
    // The width the receive view model wraps its lines by (the input view's
    // width, scaled while zoomed: TInputView::WrapWidth).
    int InputWidth() const;
    // Zoom: both views' font height in pixels (the input view's limits).
    void SetFontPixelSize(int pixels);
    int FontPixelSize() const;
    // A line (bytes) appended to the output view; the output view's text as
    // bytes (control pictures read back as the bytes they stand for).
    void AppendLine(const std::string& bytes);
    std::string OutputBytes() const;

    TInputView* Input = nullptr;    // (Memo1)
    TOutputView* Output = nullptr;  // (Memo2)

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
