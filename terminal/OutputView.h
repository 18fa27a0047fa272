// The output view widget (the window's Memo2): an editable plain-text view in
// which the user types and the program lists what it sent.
//
// It differs from a plain QPlainTextEdit in two ways:
//  - Paste (Ctrl+V, Shift+Insert, the context menu) and drops do not insert
//    text by themselves: the text is handed to OnPaste as bytes (Latin-1,
//    a character outside Latin-1 as '?', each line break CR LF, LF or CR as
//    one CR, like Enter), and shown only when OnPaste answers true. Missing
//    or empty data (an empty clipboard, a drop with no text) does nothing.
//  - Control pictures (U+2400..U+241F, U+2421, which the window stores for
//    control bytes) are drawn as caret letters on a marked cell, as in the
//    input view (CR as M, the same colours, terminal/ViewColors.h); the
//    stored text stays as it is.
// Its text and background are the desktop palette's (light or dark).
// UI thread only, like every widget.
#pragma once

#include <QPlainTextEdit>
#include <functional>
#include <string>

class TOutputView : public QPlainTextEdit {
  public:
    explicit TOutputView(QWidget* parent = nullptr);

    // Sends pasted bytes; true when they went out (the text is then shown).
    std::function<bool(const std::string& bytes)> OnPaste;

    // Pasted or dropped text as the bytes it sends.
    static std::string PasteBytes(const QString& text);

  protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void paintEvent(QPaintEvent* e) override;
};
