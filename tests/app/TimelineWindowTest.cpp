// The input view's timeline in the window: options saved and restored, port
// events and sent bytes in the view, capture to file from the receive path
// (raw bytes exact while the view is cleared; a full disk stops the capture
// with one message and receiving goes on), the find bar and the Clear button.
#include <sys/resource.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <sstream>
#include <thread>

#include "WindowFixture.h"
#include "app/ErrorBox.h"
#include "support/Pty.h"
#include "terminal/InputView.h"

using namespace std::chrono_literals;

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string AllLines(TKavlin* w) {
    w->RxView().Flush();
    std::string all;
    for (std::size_t i = 0; i < w->RxView().LineCount(); ++i) all += w->RxView().Line(i);
    return all;
}

}  // namespace

TEST_F(WindowTest, TimelineOptionsAreSavedAndRestored) {
    TKavlin* w = MakeWindow();
    EXPECT_FALSE(Timeline(w).TimestampsBox->isChecked());
    EXPECT_FALSE(Timeline(w).EventsBox->isChecked());
    EXPECT_FALSE(Timeline(w).SentBox->isChecked());
    EXPECT_FALSE(Views(w).Input->ShowTimes());
    Timeline(w).TimestampsBox->setChecked(true);
    Timeline(w).EventsBox->setChecked(true);
    Timeline(w).SentBox->setChecked(true);
    EXPECT_TRUE(Views(w).Input->ShowTimes());
    w->SaveConfig();
    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("Timestamps=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ShowEvents=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ShowSent=1\n"), std::string::npos) << ini;

    std::string edited = ini;
    edited.insert(edited.find("[Terminal]\n") + 11, "HistoryLimit=65536\n");
    WriteIni(edited);
    TKavlin* again = MakeWindow(false);
    EXPECT_TRUE(Timeline(again).TimestampsBox->isChecked());
    EXPECT_TRUE(Timeline(again).EventsBox->isChecked());
    EXPECT_TRUE(Timeline(again).SentBox->isChecked());
    EXPECT_TRUE(Views(again).Input->ShowTimes());
    EXPECT_TRUE(again->RxView().KeepTimes());
    EXPECT_EQ(again->RxView().HistoryLimit(), 65536u);

    // Back at the defaults: the keys now in the file are written as such.
    Timeline(again).TimestampsBox->setChecked(false);
    again->SaveConfig();
    EXPECT_NE(ReadIni().find("Timestamps=0\n"), std::string::npos);
}

TEST_F(WindowTest, PortEventsAndSentBytesShowInTheView) {
    TPty pty;
    TKavlin* w = MakeWindow();
    Timeline(w).EventsBox->setChecked(true);
    Timeline(w).SentBox->setChecked(true);
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    SendBar(w).MacroText[0]->setText("AT");
    w->Button2Click();
    EXPECT_EQ(Await(pty, 2), "AT");
    pty.Send("OK\r\n");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).find("OK\r\n") != std::string::npos; }));
    w->Button1Click();
    TRxView& v = w->RxView();
    v.Flush();
    std::vector<std::pair<std::string, TRxLineKind>> lines;
    for (std::size_t i = 0; i < v.LineCount(); ++i) lines.emplace_back(v.Line(i), v.Kind(i));
    const std::vector<std::pair<std::string, TRxLineKind>> expected = {
        {"--- port opened", TRxLineKind::Event},
        {"AT", TRxLineKind::Sent},
        {"OK\r\n", TRxLineKind::Received},
        {"--- port closed", TRxLineKind::Event},
    };
    EXPECT_EQ(lines, expected);

    // Clear button empties the view as the double click does.
    ClearInput(w);
    EXPECT_EQ(w->RxView().LineCount(), 0u);
    EXPECT_TRUE(Errors.empty());
}

// Every byte value reaches a raw log exactly, although the view is cleared
// while they arrive.
TEST_F(WindowTest, RawLogHoldsTheDeviceBytesWhileTheViewIsCleared) {
    TPty pty;
    TKavlin* w = MakeWindow();
    const std::string path = Folder() + "/raw.bin";
    w->ChooseLogFile = [&] { return TKavlin::TLogChoice{path, TLogFormat::Raw, false}; };
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    ToggleLog(w);
    ASSERT_EQ(Timeline(w).LogButton->text(), "Stop log");
    EXPECT_EQ(Timeline(w).LogLabel->text().left(7), "raw.bin");

    std::string sent;
    for (int round = 0; round < 8; ++round) {
        std::string block;
        for (int b = 0; b < 256; ++b) block.push_back(static_cast<char>(b));
        pty.Send(block);
        sent += block;
        ASSERT_TRUE(PumpUntil([&] { return w->Log().Size() == sent.size(); }));
        w->Memo1DblClick();
    }
    ToggleLog(w);
    EXPECT_EQ(Timeline(w).LogButton->text(), "Log...");
    EXPECT_EQ(Timeline(w).LogLabel->text(), "");
    EXPECT_TRUE(FileBytes(path) == sent);
    EXPECT_TRUE(Errors.empty());
}

// A file-size limit stands in for a full disk.
TEST_F(WindowTest, AFullDiskStopsTheLogWithOneMessageAndReceivingGoesOn) {
    TPty pty;
    TKavlin* w = MakeWindow();
    const std::string path = Folder() + "/full.log";
    w->ChooseLogFile = [&] { return TKavlin::TLogChoice{path, TLogFormat::Raw, false}; };
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    ToggleLog(w);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string data(300000, 'x');
    pty.Send(data);
    const bool received = PumpUntil([&] { return AllLines(w).size() == data.size(); }, 20s);
    PumpUntil([&] { return !Errors.empty(); }, 3s);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_TRUE(received);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0],
              "Log stopped: unable to write " + path + ": File too large (error code: 27)");
    EXPECT_EQ(Timeline(w).LogButton->text(), "Log...");
    EXPECT_TRUE(w->Port().Connected());
}

TEST_F(WindowTest, FindBarFindsStepsAndWraps) {
    TKavlin* w = MakeWindow();
    for (unsigned char b : std::string("one OK\r\ntwo\r\nok three\r\n")) {
        w->RxView().ShowRxChar(b, false, false, 800);
    }
    w->RxView().Flush();
    EXPECT_FALSE(FindBar(w).isVisible());
    w->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }));
    Views(w).Input->setFocus();
    QTest::keyClick(Views(w).Input, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(FindBar(w).isVisible());
    EXPECT_EQ(FindBar(w).QueryEdit->objectName(), "Find");
    FindBar(w).QueryEdit->setText("OK");
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_Return);
    EXPECT_EQ(FindBar(w).Status->text(), "1 of 1");
    FindBar(w).QueryEdit->setText("nothing");
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_Return);
    EXPECT_EQ(FindBar(w).Status->text(), "not found");
    FindBar(w).QueryEdit->setText("ok");
    FindBar(w).CaseBox->setChecked(true);
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_F3);
    EXPECT_EQ(FindBar(w).Status->text(), "1 of 2");
    EXPECT_EQ(Views(w).Input->SelectedBytes(), "one OK\r\n");
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_F3);
    EXPECT_EQ(FindBar(w).Status->text(), "2 of 2");
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_F3);
    EXPECT_EQ(FindBar(w).Status->text(), "1 of 2");
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(FindBar(w).Status->text(), "2 of 2");
    FindBar(w).HexBox->setChecked(true);
    FindBar(w).QueryEdit->setText("0D 0A 74");
    QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_Return);
    EXPECT_EQ(FindBar(w).Status->text(), "1 of 1");
    EXPECT_EQ(Views(w).Input->SelectedBytes(), "one OK\r\ntwo\r\n");
}

TEST_F(WindowTest, TimestampsLeadThePlainTextCopy) {
    TKavlin* w = MakeWindow();
    Timeline(w).TimestampsBox->setChecked(true);
    for (unsigned char b : std::string("ab\r\ncd")) {
        w->RxView().ShowRxChar(b, false, false, 800, 12LL * 3600000 + 5);
    }
    w->RxView().Flush();
    Views(w).Input->SelectLines(0, 1);
    EXPECT_EQ(Views(w).Input->SelectedBytes(), "ab\r\ncd");  // raw copy unchanged
    EXPECT_EQ(Views(w).Input->SelectedText(), "12:00:00.005 ab\r\n12:00:00.005 cd");
}

// The UI thread is held while the device sends more than the receive buffer
// holds: the view shows the bytes before the gap, then one marked line at the
// gap, and one message says the same in words.
TEST_F(WindowTest, AReceiveGapIsMarkedWhereItHappened) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetRxBufferLimit(1 << 20);
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    std::thread device([&] { pty.Send(data); });
    device.join();  // the UI thread is held meanwhile
    const std::string marker = " bytes lost: receive buffer full";
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).find(marker) != std::string::npos; }, 20s));
    PumpFor(300ms);
    const std::string all = AllLines(w);
    const std::size_t at = all.find("--- ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(all.compare(0, at, data, 0, at) == 0);  // the bytes before the gap, in order
    const std::size_t lost = std::stoull(all.substr(at + 4));
    const std::string line = "--- " + std::to_string(lost) + marker;
    ASSERT_GT(lost, 0u);
    ASSERT_LE(at + lost, data.size());
    // Then the bytes after the gap (those still in the device's buffer).
    EXPECT_TRUE(all.compare(at, line.size(), line) == 0);
    EXPECT_TRUE(all.substr(at + line.size()) == data.substr(at + lost));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], std::to_string(lost) +
                             " received bytes were lost: the receive buffer was full while the "
                             "window was busy. The input view marks the place.");
}

// A text log written while the window runs: lines with times, directions and
// events; closing the window ends the capture with everything written.
TEST_F(WindowTest, TextLogHasDirectionsAndEventsAndEndsAtClose) {
    TPty pty;
    TKavlin* w = MakeWindow();
    const std::string path = Folder() + "/session.log";
    w->ChooseLogFile = [&] { return TKavlin::TLogChoice{path, TLogFormat::Text, false}; };
    Timeline(w).EventsBox->setChecked(true);
    Timeline(w).SentBox->setChecked(true);
    ToggleLog(w);
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    SendBar(w).MacroText[0]->setText("AT");
    w->Button2Click();
    EXPECT_EQ(Await(pty, 2), "AT");
    pty.Send("OK\r\n");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).find("OK\r\n") != std::string::npos; }));
    w->close();
    std::string text = FileBytes(path);
    // Take the times out: "hh:mm:ss.mmm " leads every line.
    std::string plain;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        ASSERT_GE(end - at, 13u);
        EXPECT_EQ(text[at + 2], ':');
        EXPECT_EQ(text[at + 8], '.');
        plain += text.substr(at + 13, end + 1 - at - 13);
        at = end + 1;
    }
    EXPECT_EQ(plain, "--- port opened\nTX AT\nRX OK\n--- port closed\n");
}

// One overflow episode, one message: gaps that come before the message is
// shown are counted in it, gaps while it is open only get their marks; a
// gap after it was closed starts a new episode.
TEST_F(WindowTest, OneMessagePerOverflowEpisode) {
    TKavlin* w = MakeWindow();
    for (int i = 0; i < 15; ++i) w->ComPortRxGap(100);  // a held UI thread meets a flood
    std::vector<std::string> inside;  // what the message's own event loop let through
    SetErrorSink([&](const std::string& text) {
        Errors.push_back(text);
        if (Errors.size() > 1) return;
        // While the box is open the flood goes on.
        for (int i = 0; i < 3; ++i) w->ComPortRxGap(7);
        PumpFor(50ms);
        inside = Errors;
    });
    PumpFor(100ms);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0],
              "1500 received bytes were lost in 15 places: the receive buffer was full while the "
              "window was busy. The input view marks the places.");
    EXPECT_EQ(inside.size(), 1u);
    const std::string all = AllLines(w);
    std::size_t marks = 0;
    for (std::size_t at = 0;
         (at = all.find("bytes lost: receive buffer full", at)) != std::string::npos; ++at) {
        ++marks;
    }
    EXPECT_EQ(marks, 18u);

    w->ComPortRxGap(5);  // the next episode
    PumpFor(50ms);
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1],
              "5 received bytes were lost: the receive buffer was full while the window was "
              "busy. The input view marks the place.");
}

// A gap reaches a log whatever the view shows: a text log gets the view's
// mark at its place, a raw log is named once in the next message.
TEST_F(WindowTest, ReceiveGapsReachTheLog) {
    for (const TLogFormat format : {TLogFormat::Text, TLogFormat::Raw}) {
        WriteIni("[Terminal]\nShowReconnectEvents=0\n");
        TKavlin* w = MakeWindow(format == TLogFormat::Text);
        const std::string path = Folder() + (format == TLogFormat::Text ? "/gap.log" : "/gap.bin");
        w->ChooseLogFile = [&] { return TKavlin::TLogChoice{path, format, false}; };
        Errors.clear();
        ToggleLog(w);
        w->ComPortRxGap(100);
        w->ComPortRxGap(20);
        PumpFor(100ms);
        ToggleLog(w);
        const std::string log = FileBytes(path);
        ASSERT_EQ(Errors.size(), 1u);
        if (format == TLogFormat::Text) {
            EXPECT_NE(log.find("--- 100 bytes lost: receive buffer full"), std::string::npos)
                << log;
            EXPECT_NE(log.find("--- 20 bytes lost: receive buffer full"), std::string::npos) << log;
            EXPECT_EQ(Errors[0].find("raw log"), std::string::npos) << Errors[0];
        } else {
            EXPECT_EQ(log, "");
            EXPECT_NE(Errors[0].find(" The raw log " + path + " lacks these bytes."),
                      std::string::npos)
                << Errors[0];
        }
        EXPECT_EQ(AllLines(w).find("bytes lost"), std::string::npos);  // the view hides them here
    }
}

// After a find, the view stays at the hit until the user brings it back to
// the newest line: closing the find bar, End, Ctrl+End, or scrolling to the
// bottom (also when the hit was on the last page: the bar is there already).
TEST_F(WindowTest, FindBarLetsGoOfTheViewAgain) {
    struct TCase {
        const char* Name;
        bool HitAtTheEnd;
        std::function<void(TKavlin*)> Back;
    } const cases[] = {
        {"Escape", false,
         [](TKavlin* w) { QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_Escape); }},
        {"End", false, [](TKavlin* w) { QTest::keyClick(Views(w).Input, Qt::Key_End); }},
        {"Ctrl+End", false,
         [](TKavlin* w) { QTest::keyClick(Views(w).Input, Qt::Key_End, Qt::ControlModifier); }},
        {"scroll down at the bottom", true,
         [](TKavlin* w) {
             Views(w).Input->verticalScrollBar()->triggerAction(
                 QAbstractSlider::SliderSingleStepAdd);
         }},
    };
    const auto feed = [](TKavlin* w, const std::string& line, int times) {
        for (int i = 0; i < times; ++i) w->RxView().ShowRx(line + "\r\n", false, false, 800);
        w->RxView().Flush();
        Views(w).Input->ModelChanged();
        PumpFor(50ms);
    };
    for (const TCase& c : cases) {
        TKavlin* w = MakeWindow(false);
        w->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }));
        for (int i = 0; i < 300; ++i) {
            w->RxView().ShowRx("line " + std::to_string(i) + "\r\n", false, false, 800);
        }
        feed(w, c.HitAtTheEnd ? "needle" : "last line", 1);
        QScrollBar* bar = Views(w).Input->verticalScrollBar();
        ASSERT_EQ(bar->value(), bar->maximum()) << c.Name;

        Views(w).Input->setFocus();
        QTest::keyClick(Views(w).Input, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(FindBar(w).isVisible()) << c.Name;
        FindBar(w).QueryEdit->setText(QString::fromLatin1(c.HitAtTheEnd ? "needle" : "line 30"));
        QTest::keyClick(FindBar(w).QueryEdit, Qt::Key_Return);
        ASSERT_EQ(FindBar(w).Status->text(), "1 of 1") << c.Name;
        if (!c.HitAtTheEnd) {
            const int atHit = bar->value();
            feed(w, "more", 50);
            EXPECT_EQ(bar->value(), atHit) << c.Name << ": the view stays at the hit";
        }
        c.Back(w);
        feed(w, "newest", 50);
        EXPECT_EQ(bar->value(), bar->maximum()) << c.Name << ": following again";
        EXPECT_TRUE(w->RxView().Line(w->RxView().LineCount() - 1).starts_with("newest"));
    }
}
