/*
 * Turns pasted text into bytes, offers them to a callback and inserts text rebuilt from those same
 * bytes, so a character replaced by '?' is also shown as '?'. Painting lets the base class draw
 * first, then covers the control pictures in the visible blocks without changing the document.
 */
#include "terminal/OutputView.h"

#include <QMimeData>
#include <QPainter>
#include <QTextBlock>

#include "terminal/ControlPictures.h"
#include "terminal/ViewColors.h"

TOutputView::TOutputView(QWidget* parent) : QPlainTextEdit(parent) {}

std::string TOutputView::PasteBytes(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == '\r' || u == '\n' || u == 0x2029 || u == 0x2028) {
            // Skips the LF of a CR LF pair: "a", CR, LF, "b" gives three bytes, while LF CR gives
            // two CRs.
            if (u == '\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            out.push_back('\r');
        } else {
            out.push_back(u < 256 ? static_cast<char>(u) : '?');
        }
    }
    return out;
}

bool TOutputView::canInsertFromMimeData(const QMimeData* source) const {
    return source != nullptr && source->hasText() && !source->text().isEmpty();
}

void TOutputView::insertFromMimeData(const QMimeData* source) {
    if (!canInsertFromMimeData(source)) return;
    const std::string bytes = PasteBytes(source->text());
    // With no OnPaste set, the text is inserted straight away.
    if (OnPaste && !OnPaste(bytes)) return;
    // Shown as sent: CR starts a new line, as Enter does.
    QString shown = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    insertPlainText(shown);
}

void TOutputView::paintEvent(QPaintEvent* e) {
    QPlainTextEdit::paintEvent(e);
    QPainter p(viewport());
    const QFontMetrics fm(font());
    const int bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
        // Blocks run downwards, so the first one starting below the viewport ends the loop.
        if (box.top() > bottom) break;
        const QString text = block.text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const std::optional<unsigned char> b = ControlPictureByte(text[i].unicode());
            if (!b) continue;
            QTextCursor c(block);
            c.setPosition(block.position() + static_cast<int>(i));
            const QRect at = cursorRect(c);
            c.setPosition(block.position() + static_cast<int>(i) + 1);
            const QRect next = cursorRect(c);
            // Where the line wraps after this character, the next cursor position is on another
            // row and gives no width; that of "M" is used.
            const int w = next.top() == at.top() && next.left() > at.left()
                              ? next.left() - at.left()
                              : fm.horizontalAdvance(QLatin1Char('M'));
            constexpr TRgb cell = InputViewColors::MarkedCell;
            constexpr TRgb letter = InputViewColors::MarkedControl;
            // The fill hides the glyph already drawn, so it must precede the letter.
            p.fillRect(at.left(), at.top() + 1, w, at.height() - 2, QColor(cell.R, cell.G, cell.B));
            p.setPen(QColor(letter.R, letter.G, letter.B));
            p.drawText(QRect(at.left(), at.top(), w, at.height()), Qt::AlignCenter,
                       QString(QChar(ControlLetter(*b))));
        }
    }
}
