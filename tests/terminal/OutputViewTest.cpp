// The output view on its own: what a paste or drop hands over as bytes, and
// that missing or empty data neither inserts nor crashes (the plain text
// edit underneath crashes on a drop without data).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <string>
#include <vector>

#include "terminal/OutputView.h"

namespace {

void Drop(TOutputView& view, const QMimeData* data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
}

}  // namespace

TEST(OutputView, PastedTextAsBytes) {
    struct {
        QString text;
        std::string bytes;
    } cases[] = {
        {QStringLiteral("abc"), "abc"},
        {QStringLiteral("a\nb"), "a\rb"},
        {QStringLiteral("a\r\nb\rc\n"), "a\rb\rc\r"},
        {QStringLiteral("\n\n"), "\r\r"},
        {QStringLiteral("\r\r\n"), "\r\r"},
        {QString(QChar(0x2029)), "\r"},
        {QStringLiteral("caf\u00e9 \u20ac"), "caf\xe9 ?"},
        {QStringLiteral("tab\there"), "tab\there"},
        {QString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TOutputView::PasteBytes(c.text), c.bytes) << c.text.toStdString();
    }
}

TEST(OutputView, PasteAndDropHandTheirBytesOverAndShowThem) {
    TOutputView view;
    view.show();
    std::vector<std::string> sent;
    bool accept = true;
    view.OnPaste = [&](const std::string& b) {
        sent.push_back(b);
        return accept;
    };
    QApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
    view.paste();
    QMimeData text;
    text.setText(QStringLiteral("z"));
    Drop(view, &text);
    accept = false;  // a send that failed shows nothing
    view.paste();
    EXPECT_EQ(sent, (std::vector<std::string>{"x\ry", "z", "x\ry"}));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("zx\ny"));  // a drop goes where it lands
}

TEST(OutputView, NothingToPasteOrDropDoesNothing) {
    TOutputView view;
    view.show();
    int calls = 0;
    view.OnPaste = [&](const std::string&) {
        ++calls;
        return true;
    };
    QKeyEvent ctrlV(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::clipboard()->clear();
    view.paste();
    QApplication::sendEvent(&view, &ctrlV);
    // A clipboard with no owner hands over data with no formats at all: the
    // plain text edit crashes on it (SIGSEGV in insertFromMimeData).
    QApplication::clipboard()->setMimeData(new QMimeData);
    view.setFocus();
    QApplication::sendEvent(&view, &ctrlV);
    view.paste();
    QMimeData empty;
    QMimeData noText;
    noText.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    QMimeData emptyText;
    emptyText.setText(QString());
    Drop(view, nullptr);
    Drop(view, &empty);
    Drop(view, &noText);
    Drop(view, &emptyText);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(view.toPlainText(), QString());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
