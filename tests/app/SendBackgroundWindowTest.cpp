// Sending without freezing the window: files going out in the background to
// a pseudo-terminal whose far end reads slowly or not at all, with progress,
// cancel, failures, other writes between blocks, pacing, break, paste and
// the output view's control cells.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <thread>

#include "WindowFixture.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Each test drives a window whose port is the slave side of a pseudo-terminal, while the test
// plays the device through Pty. SetUp only names the port; the first send opens it, unless a test
// opens it itself.
class SendBackgroundTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    // A file of size bytes; digits only when asked (so that other bytes stand out).
    std::string MakeFile(const std::string& name, std::size_t size, bool digits = false) {
        // The contents stay in Bytes, so a test can compare what the device received with what was
        // sent. The i / 251 term keeps the blocks apart: i * 7 alone repeats every 256 bytes, so a
        // lost or swapped block would go unnoticed. With it, byte 0 is 0 and byte 256 is 1792 + 1
        // = 1793, whose low byte is 1.
        Bytes.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            Bytes[i] = digits ? static_cast<char>('0' + (i * 7 + i / 251) % 10)
                              : static_cast<char>(i * 7 + i / 251);
        }
        std::string path = Folder() + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << Bytes;
        return path;
    }
    // Replaces the file dialog with a function that returns the path. It captures a copy, because
    // the window keeps it after this method returns. The :: picks the free function; without it
    // the method would name itself.
    void SendFile(const std::string& path) {
        W->ChooseFile = [path] { return std::optional<std::string>(path); };
        ::SendFile(W);
    }
    // Waits until the bytes handed over stop growing (the device is full).
    void WaitUntilStalled() {
        // No real count equals this start value, so the first sample cannot pass for a repeat.
        std::uint64_t last = ~0ull;
        int same = 0;
        ASSERT_TRUE(PumpUntil(
            [&] {
                // Pumping between samples lets the window go on with the send. Counts of 0, 4096,
                // 4096, 4096, 4096 give same = 0, 0, 1, 2, 3 and end the wait. A count of 0 resets
                // it, so a send that has not begun is not taken for a stalled one.
                PumpFor(100ms);
                const std::uint64_t now = W->SendQueue().FileBytes();
                same = now == last && now > 0 ? same + 1 : 0;
                last = now;
                return same >= 3;
            },
            20s));
    }
    // Delivers the key press straight to the output view, whatever has the focus, and returns once
    // it has been handled. The text is what the key would type, and is empty for keys such as the
    // arrows.
    void Type(int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(Views(W).Output, &press);
    }
    std::string Output() const { return W->OutputBytes(); }
    bool OutputHas(const std::string& s) const { return Output().find(s) != std::string::npos; }

    TPty Pty;
    TKavlin* W = nullptr;
    // Contents of the file made last by MakeFile, the expected data for the device side.
    std::string Bytes;
};

}  // namespace

TEST_F(SendBackgroundTest, WindowKeepsWorkingWhileASlowReaderTakesTheFile) {
    // The size must be well above what the pseudo-terminal buffers, or the send would finish
    // instead of stalling.
    const std::string path = MakeFile("big.bin", std::size_t{256} * 1024);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer runs on the window's own event loop, so its ticks stop if a write blocks that
    // thread.
    timer.start(20);
    SendFile(path);
    EXPECT_EQ(Output(), "File: " + path);  // the click came back at once
    WaitUntilStalled();                    // the device has stopped reading

    // The window answers: timers fire, received bytes are shown, progress shows.
    ticks = 0;
    Pty.Send("pong");
    // Both the received text and three new ticks, about 60 ms of timer time, must come while the
    // device is still not reading.
    ASSERT_TRUE(PumpUntil([&] { return W->RxView().LineCount() > 0 && ticks >= 3; }));
    EXPECT_TRUE(SendBar(W).ProgressRow->isVisible());
    const std::uint64_t sent = W->SendQueue().FileBytes();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, Bytes.size());
    // 262144 is 256 * 1024. The count read above still holds here because nobody has read from the
    // device since; the label may be refreshed a little later, hence the wait.
    const std::string want = std::to_string(sent) + " of 262144 bytes, ";  // then rate, time left
    EXPECT_TRUE(PumpUntil([&] {
        return SendBar(W).Figures->text().toStdString().starts_with(want) &&
               SendBar(W).Figures->text().endsWith(QStringLiteral(" left"));
    })) << SendBar(W).Figures->text().toStdString();
    EXPECT_GT(SendBar(W).Progress->value(), 0);
    EXPECT_FALSE(SendBar(W).SendFileButton->isEnabled());

    // The far end reads slowly; everything arrives in order, then "Done.".
    std::string got;
    // Each request is capped at 8192 bytes, and the last ones at what is left, so that Await is
    // not asked for bytes that will not come. The short pump in each round gives the window time
    // to go on.
    while (got.size() < Bytes.size()) {
        const std::string part =
            Await(Pty, std::min<std::size_t>(Bytes.size() - got.size(), 8192), 10s);
        ASSERT_FALSE(part.empty()) << "stalled at " << got.size();
        got += part;
        PumpFor(2ms);
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print 256 KiB of binary data.
    EXPECT_TRUE(got == Bytes);
    ASSERT_TRUE(PumpUntil([&] { return OutputHas("Done."); }));
    EXPECT_EQ(Output(), "File: " + path + "\nDone.");
    EXPECT_FALSE(SendBar(W).ProgressRow->isVisible());
    EXPECT_TRUE(SendBar(W).SendFileButton->isEnabled());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SendBackgroundTest, CancelStopsAfterTheBlockUnderWay) {
    const std::string path = MakeFile("cancel.bin", std::size_t{512} * 1024);
    SendFile(path);
    WaitUntilStalled();
    CancelSend(W);
    // The block under way finishes once the device reads again, then the send stops.
    std::string got;
    // The condition itself reads from the device. That makes room for the block under way, and
    // without it the cancelled send would have no block end to stop at.
    ASSERT_TRUE(PumpUntil(
        [&] {
            got += Pty.Receive(65536, 2ms);
            return OutputHas("Cancelled after");
        },
        20s));
    // Asks for more than can still arrive, so it waits out its 300 ms and collects whatever the
    // pseudo-terminal held. Only then is got.size() the full count that the message must name.
    got += Await(Pty, Bytes.size(), 300ms);
    const std::string want = "Cancelled after " + std::to_string(got.size()) + " bytes.";
    EXPECT_EQ(Output(), "File: " + path + "\n" + want);
    // The stop falls on a block boundary: 4096 bytes would be 16 whole blocks of 256, while 4100
    // would mean a block cut short.
    EXPECT_EQ(got.size() % 256, 0u);
    EXPECT_LT(got.size(), Bytes.size());
    EXPECT_TRUE(got == Bytes.substr(0, got.size()));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SendBackgroundTest, FifoWithNoWriterWaitsAndCanBeCancelled) {
    const std::string fifo = Folder() + "/fifo";
    // Opening a FIFO for reading blocks until someone opens it for writing. Nobody does here, so
    // the send has to wait before its first byte and must still obey a cancel.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SendFile(fifo);
    PumpFor(200ms);
    EXPECT_TRUE(SendBar(W).ProgressRow->isVisible());
    EXPECT_EQ(SendBar(W).Figures->text().toStdString(), "0 bytes");  // size unknown
    CancelSend(W);
    ASSERT_TRUE(PumpUntil([&] { return OutputHas("Cancelled after 0 bytes."); }));
    EXPECT_EQ(Output(), "File: " + fifo + "\nCancelled after 0 bytes.");
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
}

TEST_F(SendBackgroundTest, DeviceThatGoesAwayMidFileEndsTheSendAsFailed) {
    const std::string path = MakeFile("gone.bin", std::size_t{512} * 1024);
    SendFile(path);
    WaitUntilStalled();
    // Taken while stalled; nothing reads afterwards, so the failure message must name this same
    // count.
    const std::uint64_t sent = W->SendQueue().FileBytes();
    // Closing the master hangs up the slave side, which makes the waiting write fail.
    Pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return OutputHas("Failed after"); }, 10s)) << Output();
    EXPECT_FALSE(OutputHas("Done."));
    EXPECT_TRUE(OutputHas("Failed after " + std::to_string(sent) + " bytes."));
    EXPECT_TRUE(PumpUntil([&] { return !Errors.empty(); }));
}

TEST_F(SendBackgroundTest, WritesMadeDuringASendGoOutBetweenBlocksInOrder) {
    // Digits only, so that the letters sent in between cannot be mistaken for file bytes.
    const std::string path = MakeFile("order.bin", std::size_t{256} * 1024, true);
    SendFile(path);
    WaitUntilStalled();
    // The device is stalled in mid-file, so the key, the macro and the second key all have to
    // queue. With the line end "none" the macro is the single byte M, which makes three extra
    // bytes in all.
    Type(Qt::Key_X, "x");
    SendBar(W).MacroText[0]->setText("M");
    SendBar(W).MacroLineEnd[0]->setEditText("none");
    SendMacro(W, 1);
    Type(Qt::Key_Y, "y");
    EXPECT_FALSE(OutputHas("Macro 1:"));  // traced once it went out
    std::string got;
    while (got.size() < Bytes.size() + 3) {
        const std::string part = Await(Pty, Bytes.size() + 3 - got.size(), 10s);
        ASSERT_FALSE(part.empty()) << "stalled at " << got.size();
        got += part;
    }
    // Take the file's bytes out: what is left came between blocks, in order.
    std::string between;
    std::size_t file = 0;
    // Walks the received bytes along the file. A byte equal to the next file byte advances the
    // position; any other byte was put in between, and the position must then be a multiple of
    // 256. An x after 4096 file bytes passes, since 4096 % 256 is 0.
    for (char c : got) {
        if (file < Bytes.size() && c == Bytes[file]) {
            ++file;
            continue;
        }
        between += c;
        EXPECT_EQ(file % 256, 0u) << "inside a block: " << c << " after " << file << " bytes";
    }
    EXPECT_EQ(file, Bytes.size());
    EXPECT_EQ(between, "xMy");
    ASSERT_TRUE(PumpUntil([&] { return OutputHas("Done."); }));
    EXPECT_TRUE(OutputHas("Macro 1:  #4D  M"));
}

TEST_F(SendBackgroundTest, ClosingThePortOrTheWindowCancelsTheSendFirst) {
    const std::string path = MakeFile("close.bin", std::size_t{512} * 1024);
    SendFile(path);
    WaitUntilStalled();
    const std::uint64_t sent = W->SendQueue().FileBytes();
    // The send opened the port, so this call closes it. The checks below follow without pumping:
    // the cancel, its message and the hidden progress row must be complete when the call returns.
    Connect(W);  // Disconnect
    EXPECT_FALSE(W->Port().Connected());
    EXPECT_EQ(Output(), "File: " + path + "\nCancelled after " + std::to_string(sent) + " bytes.");
    EXPECT_FALSE(SendBar(W).ProgressRow->isVisible());
    // The pseudo-terminal keeps what it took for its reader: read it, so
    // that the next send has room again.
    EXPECT_EQ(Pty.ReceiveAvailable(500ms).size(), sent);

    // The second round opens the port again by sending, then ends the send by closing the window
    // instead of the port.
    SendFile(path);
    WaitUntilStalled();
    W->close();
    EXPECT_FALSE(W->Port().Connected());
    EXPECT_TRUE(OutputHas("Cancelled after"));
    EXPECT_TRUE(W->SendQueue().Idle());
}

TEST_F(SendBackgroundTest, PacingDelaysMeasuredOnTheDevice) {
    // Written before the second window is made, because a window reads its settings when it is
    // created. The break duration is above the limit on purpose.
    WriteIni("[Send]\nCharDelay=30\nLineDelay=200\nBreakDuration=99999\n");
    TKavlin* w = MakeWindow(false);
    w->Port().SetPort(Pty.SlavePath());
    SendBar(w).MacroText[0]->setText("ab");
    SendBar(w).MacroLineEnd[0]->setEditText("LF");
    w->Port().Open();  // before the device reads: a pseudo-terminal with no far end hangs up
    std::vector<std::chrono::steady_clock::time_point> at;
    std::string got;
    // Reads one byte at a time and stamps each arrival. The thread shares got and at with the test
    // without a lock, so the test may look at them only after join(). If no byte comes for 10 s
    // the thread ends, so join() cannot hang.
    std::thread device([&] {
        while (got.size() < 6) {
            const std::string b = Pty.Receive(1, 10s);
            if (b.empty()) return;
            got += b;
            at.push_back(std::chrono::steady_clock::now());
        }
    });
    SendMacro(w, 1);
    SendMacro(w, 1);
    EXPECT_EQ(w->OutputBytes(), "");  // paced: traced once out
    PumpUntil([&] { return w->SendQueue().Idle(); }, 10s);
    device.join();
    // Must be an ASSERT: the gaps below index into at, which has six entries only if all six bytes
    // came.
    ASSERT_EQ(got, "ab\nab\n");
    // gap(i) lies between bytes i and i + 1 of a, b, LF, a, b, LF. So gap(0) and gap(3) follow an
    // a, and gap(2) follows the first line end. The character bound is 25 ms rather than 30, as a
    // byte stamped late shortens the gap after it.
    auto gap = [&](int i) { return at[i + 1] - at[i]; };
    EXPECT_GE(gap(0), 25ms);   // after a character
    EXPECT_GE(gap(2), 200ms);  // after the line end
    EXPECT_GE(gap(3), 25ms);
    EXPECT_EQ(w->OutputBytes(),
              "Macro 1:  #61  a\nMacro 1:  #62  b\nMacro 1:  #0A  \n\n"
              "Macro 1:  #61  a\nMacro 1:  #62  b\nMacro 1:  #0A  \n");
    w->close();
    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("CharDelay=30"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LineDelay=200"), std::string::npos) << ini;
    EXPECT_NE(ini.find("BreakDuration=60000"), std::string::npos) << ini;  // the most it takes
}

TEST_F(SendBackgroundTest, PasteSendsTheClipboardTextWithLineBreaksAsCR) {
    // Both \n and \r\n must become a single CR, and the accented letter the one byte E9, which
    // makes nine bytes in all. The view keeps ordinary line breaks.
    QApplication::clipboard()->setText(QStringLiteral("ab\ncd\r\nef\xE9"));
    // The key's own text is the control character 16 hex; it must trigger the paste and not be
    // sent itself.
    Type(Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    EXPECT_EQ(Pty.Receive(9), "ab\rcd\ref\xE9");
    EXPECT_EQ(Views(W).Output->toPlainText(), QStringLiteral("ab\ncd\nef\xE9"));

    QApplication::clipboard()->setText(QStringLiteral("g"));
    Type(Qt::Key_Insert, QString(), Qt::ShiftModifier);
    EXPECT_EQ(Pty.Receive(1), "g");
    Views(W).Output->paste();  // the context menu's Paste
    EXPECT_EQ(Pty.Receive(1), "g");
    EXPECT_EQ(Views(W).Output->toPlainText(), QStringLiteral("ab\ncd\nef\xE9gg"));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SendBackgroundTest, EmptyPastesAndDropsSendNothingAndNeverCrash) {
    W->Port().Open();
    Views(W).Output->setFocus();
    // The clipboard takes ownership of the data it is given, so the new object is not deleted
    // here.
    for (QMimeData* nothing : {static_cast<QMimeData*>(nullptr), new QMimeData}) {
        // No clipboard owner: no data, or data with no formats (which crashes
        // the plain text edit underneath).
        QApplication::clipboard()->setMimeData(nothing);
        Type(Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
        Type(Qt::Key_Insert, QString(), Qt::ShiftModifier);
        Views(W).Output->paste();
    }
    QMimeData empty;
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    // None of the three carries text: no data at all, data without formats, and an image only. The
    // events go to the viewport, where a scroll area receives its drags and drops, with the enter
    // before the drop as in a real drag.
    for (const QMimeData* data : std::initializer_list<const QMimeData*>{nullptr, &empty, &image}) {
        const QPointF at(5, 5);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Views(W).Output->viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Views(W).Output->viewport(), &drop);
    }
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(Views(W).Output->toPlainText(), QString());

    QMimeData text;
    text.setText(QStringLiteral("hi"));
    // The same two events with text do send, which shows that the silence above was not due to
    // events missing their target.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Views(W).Output->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Views(W).Output->viewport(), &drop);
    EXPECT_EQ(Pty.Receive(2), "hi");  // a dropped text is sent like a paste
}

TEST_F(SendBackgroundTest, DeleteEditsTheViewOnly) {
    // The view goes from "ab" with the cursor after the a, to "a" by Delete, to empty by
    // Backspace, to "a" by Alt+A. The device gets a, b, the backspace byte and a, but nothing for
    // Left or Delete.
    Type(Qt::Key_A, "a");
    Type(Qt::Key_B, "b");
    Type(Qt::Key_Left, "");
    Type(Qt::Key_Delete, QStringLiteral("\x7f"));
    Type(Qt::Key_Backspace, QStringLiteral("\b"));
    Type(Qt::Key_A, "a", Qt::AltModifier);  // Alt+letter: the letter, as the view shows it
    EXPECT_EQ(Pty.Receive(4), "ab\ba");
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(Views(W).Output->toPlainText(), QStringLiteral("a"));
}

TEST_F(SendBackgroundTest, BreakIsTraced) {
    SendBreak(W);
    Type(Qt::Key_A, "a");  // waits for the end of the break
    EXPECT_EQ(Pty.ReceiveAvailable(50ms), "");
    ASSERT_TRUE(PumpUntil([&] { return OutputHas("Break."); }));
    EXPECT_EQ(Await(Pty, 1), "a");
    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(W->Port().Connected());
}

TEST_F(SendBackgroundTest, SendHexTakesSeveralBytesInOneWrite) {
    // Index 3 is macro 4, the hex one. The text mixes three notations and two separators, and all
    // three bytes must go out in a single write call.
    SendBar(W).MacroText[3]->setText("0x7E, 01 $0D");
    SendBar(W).MacroLineEnd[3]->setEditText("none");
    SendMacro(W, 4);
    EXPECT_EQ(Pty.Receive(3), "\x7E\x01\r");
    EXPECT_EQ(W->Port().WriteCallCount(), 1u);
    EXPECT_EQ(Output(), "Macro 4:  #7E  ~\nMacro 4:  #01  \x01\nMacro 4:  #0D  \r");

    Views(W).Output->clear();
    // The first value is valid, yet nothing may be sent: one bad value rejects the whole line.
    SendBar(W).MacroText[3]->setText("01 G1");
    SendMacro(W, 4);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("\"G1\""), std::string::npos) << Errors[0];
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(Output(), "");
}

TEST_F(SendBackgroundTest, ControlBytesInTheTraceDrawAsMarkedCells) {
    // Renders the viewport into an image and counts the pixels of exactly the marking colour.
    auto markedPixels = [&] {
        const QImage img = Views(W).Output->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == QColor(64, 64, 64);
        }
        return n;
    };
    W->AppendOutputLine("Macro 1:  #41  A");
    // Plain text must give zero, or the count after the control byte would prove nothing.
    EXPECT_EQ(markedPixels(), 0);
    W->AppendOutputLine("Macro 1:  #0D  \r");
    EXPECT_GT(markedPixels(), 10);
    EXPECT_EQ(Output(), "Macro 1:  #41  A\nMacro 1:  #0D  \r");  // stored text unchanged
}
