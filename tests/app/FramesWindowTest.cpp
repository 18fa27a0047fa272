// The Frames panel in the window, with pseudo-terminals and libmodbus as the
// peer: a libmodbus master polls the window's register table and gets the
// values set while the view shows its requests as decoded frames and the
// answers with their response times; a frame with a broken CRC is marked and
// counted; a rule answers; a rule whose reply comes back to itself is stopped
// by the rate limit with one message; a rule that does not read is refused;
// the text log gets the frame lines and a raw log every byte; the settings
// come back byte for byte.
#include <modbus.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "WindowFixture.h"
#include "app/FramesPanel.h"
#include "frames/Checks.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FramesTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
    }
    TFramesPanel& Panel() const { return W->FramesPanel(); }

    // A choice of a box by its token, as the user picks it.
    void Choose(QComboBox* box, const char* token) {
        const int i = box->findData(QString::fromLatin1(token));
        ASSERT_GE(i, 0) << token;
        box->setCurrentIndex(i);
        if (box == Panel().ModeBox) Panel().ModeChosen();
        if (box == Panel().CheckChoice) Panel().CheckChosen();
        if (box == Panel().DecoderBox) Panel().DecoderChosen();
    }
    // A field typed in and left.
    static void Type(QLineEdit* field, const char* text) {
        field->setText(QString::fromLatin1(text));
        emit field->editingFinished();
    }
    // A new rule typed into the rules table.
    void AddRule(const char* text) {
        Panel().AddButton->click();
        QTableWidget* t = Panel().RulesTable;
        t->item(t->currentRow(), 0)->setText(QString::fromLatin1(text));
    }
    void AutoReply(bool on) {
        if (Panel().AutoReplyBox->isChecked() != on) Panel().AutoReplyBox->click();
    }
    // The view's lines of one kind, as text.
    std::vector<std::string> Lines(TRxLineKind kind) const {
        W->RxView().Flush();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < W->RxView().LineCount(); ++i) {
            if (W->RxView().Kind(i) == kind) out.emplace_back(W->RxView().Line(i));
        }
        return out;
    }
    std::string AllLines() const {
        W->RxView().Flush();
        std::string all;
        for (std::size_t i = 0; i < W->RxView().LineCount(); ++i) {
            all += W->RxView().Line(i);
            all += '\n';
        }
        return all;
    }

    TKavlin* W = nullptr;
};

}  // namespace

// libmodbus as the Modbus RTU master of the window's pty:// port: it reads
// the register table, writes a register and reads it back; the table answers
// without a rule, and the view shows the requests and the answers decoded.
TEST_F(FramesTest, LibmodbusMasterPollsTheRegisterTable) {
    Choose(Panel().DecoderBox, "modbus");
    EXPECT_EQ(Panel().ModeBox->currentData().toString(), "gap");  // Modbus frames by the gap
    EXPECT_EQ(Panel().GapEdit->text(), "auto");
    ASSERT_FALSE(Panel().TableArea->isHidden());  // shown with the Modbus decoder
    Type(Panel().UnitEdit, "17");
    Type(Panel().StartEdit, "100");
    Type(Panel().ValuesEdit, "10 11 12 13");
    AutoReply(true);
    ASSERT_TRUE(Panel().Active());
    W->Port().SetPort("pty://");
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    const std::string path = W->Port().PeerPath();

    struct TResults {
        int Connected = 0, FirstRead = -1, Write = -1, SecondRead = -1, Outside = -1,
            OutsideErrno = 0;
        std::uint16_t First[4] = {}, Second[4] = {};
    } r;
    std::atomic<bool> done{false};
    std::thread master([&] {
        modbus_t* ctx = modbus_new_rtu(path.c_str(), 38400, 'N', 8, 2);
        if (ctx != nullptr && modbus_set_slave(ctx, 17) == 0 &&
            modbus_set_response_timeout(ctx, 5, 0) == 0 && modbus_connect(ctx) == 0) {
            r.Connected = 1;
            r.FirstRead = modbus_read_registers(ctx, 100, 4, r.First);
            r.Write = modbus_write_register(ctx, 101, 777);
            r.SecondRead = modbus_read_registers(ctx, 100, 4, r.Second);
            std::uint16_t one = 0;
            r.Outside = modbus_read_registers(ctx, 104, 1, &one);
            r.OutsideErrno = errno;
            modbus_close(ctx);
        }
        if (ctx != nullptr) modbus_free(ctx);
        done = true;
    });
    const bool finished = PumpUntil([&] { return done.load(); }, 30s);
    master.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(r.Connected, 1);
    EXPECT_EQ(r.FirstRead, 4);
    EXPECT_EQ(std::vector<std::uint16_t>(r.First, r.First + 4),
              (std::vector<std::uint16_t>{10, 11, 12, 13}));
    EXPECT_EQ(r.Write, 1);
    EXPECT_EQ(r.SecondRead, 4);
    EXPECT_EQ(std::vector<std::uint16_t>(r.Second, r.Second + 4),
              (std::vector<std::uint16_t>{10, 777, 12, 13}));
    EXPECT_EQ(r.Outside, -1);  // outside the table: exception 02, illegal data address
    EXPECT_EQ(r.OutsideErrno, EMBXILADD);

    // The four requests as decoded frames, each answered by the table, with
    // its response time.
    const std::vector<std::string> frames = Lines(TRxLineKind::Frame);
    ASSERT_EQ(frames.size(), 4u) << AllLines();
    EXPECT_NE(frames[0].find("8 bytes  11 03 00 64 00 04 "), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("ok  Unit 17: read holding registers 100..103 (4)"), std::string::npos)
        << frames[0];
    EXPECT_NE(frames[1].find("Unit 17: write register 101 = 777"), std::string::npos) << frames[1];
    const std::vector<std::string> replies = Lines(TRxLineKind::Reply);
    ASSERT_EQ(replies.size(), 4u) << AllLines();
    EXPECT_NE(replies[0].find("sent 13 bytes  11 03 08 00 0A 00 0B 00 0C 00 0D "),
              std::string::npos)
        << replies[0];
    EXPECT_NE(replies[0].find("register table, "), std::string::npos) << replies[0];
    EXPECT_NE(replies[0].find(" ms after the request  Unit 17: holding registers 10, 11, 12, 13"),
              std::string::npos)
        << replies[0];
    EXPECT_NE(replies[3].find("exception 02"), std::string::npos) << replies[3];
    EXPECT_TRUE(Lines(TRxLineKind::BadFrame).empty()) << AllLines();
    EXPECT_EQ(Panel().Watch().Frames(), 4u);
    EXPECT_EQ(Panel().Watch().Bad(), 0u);
    EXPECT_EQ(Panel().Watch().RepliesSent(), 4u);
    ToggleFrames(W);  // the counters show while the panel is shown
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().CountsLabel->text() == "Frames: 4   Bad: 0   Replies: 4";
    })) << Panel().CountsLabel->text().toStdString();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A device's request, its response and a frame with a broken CRC: the
// response is paired with its time, the broken frame is marked, counted and
// shown in its own kind, and a line's tooltip gives the decoder's fields.
TEST_F(FramesTest, ABrokenCrcIsMarkedAndCounted) {
    TPty pty;
    Choose(Panel().DecoderBox, "modbus");
    ASSERT_TRUE(Panel().Framed());
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    const std::string request = AppendCheck(TCheckKind::Crc16Modbus, Bytes({1, 3, 0, 16, 0, 2}));
    const std::string response =
        AppendCheck(TCheckKind::Crc16Modbus, Bytes({1, 3, 4, 0, 10, 0, 11}));
    std::string broken = request;
    broken.back() = static_cast<char>(broken.back() ^ 0x5A);
    pty.Send(request);
    PumpFor(20ms);
    pty.Send(response);
    PumpFor(20ms);
    pty.Send(broken);
    ASSERT_TRUE(PumpUntil([&] { return Panel().Watch().Frames() == 3; }, 10s)) << AllLines();
    EXPECT_EQ(Panel().Watch().Bad(), 1u);
    const std::vector<std::string> good = Lines(TRxLineKind::Frame);
    const std::vector<std::string> bad = Lines(TRxLineKind::BadFrame);
    ASSERT_EQ(good.size(), 2u) << AllLines();
    ASSERT_EQ(bad.size(), 1u) << AllLines();
    EXPECT_NE(good[0].find("8 bytes  01 03 00 10 00 02 C5 CE  ok  Unit 1: read holding "
                           "registers 16..17 (2)"),
              std::string::npos)
        << good[0];
    EXPECT_NE(good[1].find("ok  Unit 1: holding registers 10, 11, "), std::string::npos) << good[1];
    EXPECT_NE(good[1].find(" ms after the request"), std::string::npos) << good[1];
    EXPECT_NE(bad[0].find("BAD  "), std::string::npos) << bad[0];
    EXPECT_NE(bad[0].find(", CRC bad"), std::string::npos) << bad[0];
    // Raw bytes are not the decoder's: the bad frame's line holds them as they came.
    EXPECT_NE(bad[0].find("01 03 00 10 00 02 C5 94"), std::string::npos) << bad[0];

    // Tooltips: the decoder's fields of each frame line.
    const TRxView& v = W->RxView();
    std::string requestTip, badTip;
    for (std::size_t i = 0; i < v.LineCount(); ++i) {
        if (v.Kind(i) == TRxLineKind::BadFrame) badTip = Panel().LineToolTip(v.LineNumber(i));
        if (v.Kind(i) == TRxLineKind::Frame && requestTip.empty()) {
            requestTip = Panel().LineToolTip(v.LineNumber(i));
        }
    }
    EXPECT_NE(requestTip.find("Unit: 1"), std::string::npos) << requestTip;
    EXPECT_NE(requestTip.find("Address: 16"), std::string::npos) << requestTip;
    EXPECT_NE(badTip.find("CRC: "), std::string::npos) << badTip;
    ASSERT_NE(Views(W).Input->LineToolTip, nullptr);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// Tooltips are kept for the last 10,000 frame lines, in a ring whose places
// are used again: each gives the fields the decoder gives for its frame (a
// response's with the address its request asked and its response time) and
// the check; older lines, and lines that were no frames, have none.
TEST_F(FramesTest, TooltipsOfTheLastFramesGiveTheirFields) {
    Choose(Panel().DecoderBox, "modbus");
    Choose(Panel().CheckChoice, "crc16modbus");
    // Records as the panel's watch makes them, and the decoder's own fields
    // from a pairing of the same frames.
    TFrameWatch watch(Panel().Watch().Setup());
    TModbusPairing pairing;
    std::vector<std::string> expected;
    std::uint64_t line = 1000;
    watch.OnFrame = [&](const TFrameRecord& r) {
        const TModbusExchange e = pairing.Feed(r.Raw, r.First, r.Last);
        TDecoded d = DescribeModbus(e.Pdu);
        if (e.Response) d.Fields.emplace_back("Response time", DurationText(e.ResponseTime));
        std::string tip;
        for (const auto& [name, value] : d.Fields) {
            tip += name;
            tip += ": ";
            tip += value;
            tip += '\n';
        }
        char check[64];
        std::snprintf(check, sizeof check, "CRC-16/MODBUS: 0x%04X, good", r.Check->Received);
        expected.push_back(tip + check);
        Panel().KeepFields(line, r);
        line += 2;  // a reply line between
    };
    const int kFrames = static_cast<int>(TFramesPanel::kTipFrames) + 1000;
    std::chrono::nanoseconds at = 10s;
    for (int i = 0; i < kFrames / 2; ++i) {
        const int address = (i * 7) % 60000;
        const std::string request = AppendCheck(
            TCheckKind::Crc16Modbus, Bytes({1, 1, address >> 8, address & 0xFF, 0, 1 + i % 16}));
        const std::string response =
            AppendCheck(TCheckKind::Crc16Modbus, Bytes({1, 1, 2, i & 0xFF, (i >> 8) & 0xFF}));
        for (const std::string& frame : {request, response}) {
            at += 5ms + std::chrono::microseconds(i % 100);
            const TRxArrival read{frame.size(), at.count()};
            watch.Feed(frame, 0, std::span<const TRxArrival>(&read, 1));
        }
    }
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFrames));
    const auto tipOf = [&](int frame) {
        return Panel().LineToolTip(1000 + 2 * static_cast<std::uint64_t>(frame));
    };
    EXPECT_EQ(tipOf(0), "");
    EXPECT_EQ(tipOf(999), "");
    for (int frame = 1000; frame < kFrames; frame += 997) {
        EXPECT_EQ(tipOf(frame), expected[static_cast<std::size_t>(frame)]) << "frame " << frame;
    }
    EXPECT_EQ(tipOf(kFrames - 1), expected.back());
    EXPECT_NE(expected.back().find("Address: "), std::string::npos) << expected.back();
    EXPECT_NE(expected.back().find("Response time: "), std::string::npos) << expected.back();
    EXPECT_EQ(Panel().LineToolTip(1001), "");  // a line between
    EXPECT_EQ(Panel().LineToolTip(1000 + 2 * static_cast<std::uint64_t>(kFrames)), "");
}

// Framing off, one text rule: the device's line is shown as a line and
// answered; the reply shows as a sent line and the rule counts its match.
TEST_F(FramesTest, ARuleAnswersALine) {
    TPty pty;
    AddRule("match text PING* ; reply text PONG\\r\\n");
    ASSERT_EQ(Panel().RulesTable->rowCount(), 1);
    EXPECT_FALSE(Panel().Active());  // replies are off at start
    AutoReply(true);
    EXPECT_TRUE(Panel().Active());
    EXPECT_FALSE(Panel().Framed());
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    pty.Send("PING 1\r\n");
    EXPECT_EQ(Await(pty, 6), "PONG\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !Lines(TRxLineKind::Reply).empty(); }));
    EXPECT_NE(AllLines().find("PING 1\r\n"), std::string::npos) << AllLines();  // today's line
    const std::string reply = Lines(TRxLineKind::Reply).at(0);
    EXPECT_NE(reply.find("sent 6 bytes  50 4F 4E 47 0D 0A  rule 1, "), std::string::npos) << reply;
    ToggleFrames(W);
    ASSERT_TRUE(PumpUntil([&] { return Panel().RulesTable->item(0, 1)->text() == "1"; }));
    // Not matched: not answered.
    pty.Send("PONG\r\n");
    PumpFor(200ms);
    EXPECT_EQ(pty.ReceiveAvailable(100ms), "");
    AutoReply(false);
    EXPECT_FALSE(Panel().Active());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A reply that comes back (a loop-back port) and matches its own rule: the
// rate limit stops the replies with one message; "Auto reply" goes off.
TEST_F(FramesTest, AReplyThatTriggersItselfIsStoppedOnce) {
    Choose(Panel().ModeBox, "delim");
    Type(Panel().DelimiterEdit, "0A");
    AddRule("match text ping ; reply text ping\\n");
    AutoReply(true);
    W->Port().SetPort("loop://");
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    W->PortWrite("ping\n");
    const std::string stop = "--- Replies stopped: more than 50 replies in one second";
    ASSERT_TRUE(PumpUntil([&] { return AllLines().find(stop) != std::string::npos; }, 10s))
        << AllLines().substr(0, 2000);
    EXPECT_FALSE(Panel().AutoReplyBox->isChecked());
    const std::uint64_t sent = Panel().Watch().RepliesSent();
    EXPECT_GE(sent, 50u);
    EXPECT_LE(sent, 51u);
    PumpFor(300ms);
    EXPECT_EQ(Panel().Watch().RepliesSent(), sent);  // stopped
    const std::string all = AllLines();
    EXPECT_EQ(all.find(stop), all.rfind(stop));  // one message
    EXPECT_NE(Panel().StatusLabel->text().toStdString().find("Replies stopped"), std::string::npos);
    EXPECT_TRUE(Panel().Framed());  // framing stays on; the watch stays
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A rule, a gap or a register table that does not read is refused with a
// message naming it; the control goes back to what it held.
TEST_F(FramesTest, TextsThatDoNotReadAreRefusedNamingThem) {
    AddRule("match hex 01 0G ; reply hex 00");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0],
              "Rule 1: pattern \"01 0G\": \"0G\" is not hex bytes, ?? or *; the rule is not "
              "added.");
    EXPECT_EQ(Panel().RulesTable->rowCount(), 0);
    AddRule("match hex 01 03 * ; reply hex 01 83 02 ; check crc16modbus");
    ASSERT_EQ(Panel().RulesTable->rowCount(), 1);
    Panel().RulesTable->item(0, 0)->setText(QStringLiteral("match hex 01 ; reply hex ZZ"));
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1].rfind("Rule 1: reply \"ZZ\": ", 0), 0u) << Errors[1];
    EXPECT_TRUE(Errors[1].ends_with("; the rule stays as it was.")) << Errors[1];
    EXPECT_EQ(Panel().RulesTable->item(0, 0)->text(),
              "match hex 01 03 * ; reply hex 01 83 02 ; check crc16modbus");
    EXPECT_EQ(Panel().Watch().Setup().Replies.Rules.size(), 1u);

    Choose(Panel().ModeBox, "gap");
    Type(Panel().GapEdit, "0");
    ASSERT_EQ(Errors.size(), 3u);
    EXPECT_EQ(Errors[2].rfind("Frames: ", 0), 0u) << Errors[2];
    EXPECT_NE(Errors[2].find("the setting stays as it was"), std::string::npos) << Errors[2];
    EXPECT_EQ(Panel().GapEdit->text(), "auto");

    Choose(Panel().DecoderBox, "modbus");
    Type(Panel().StartEdit, "65534");
    Type(Panel().ValuesEdit, "1 2 3");
    ASSERT_EQ(Errors.size(), 4u);
    EXPECT_NE(Errors[3].find("register table: registers 65534 to 65536 run past address 65535"),
              std::string::npos)
        << Errors[3];
    EXPECT_EQ(Panel().ValuesEdit->text(), "");
    EXPECT_FALSE(Panel().Watch().Setup().Replies.Registers);
}

// In a framed mode a text log holds the frame lines, a raw log every byte.
TEST_F(FramesTest, TheTextLogGetsFrameLinesTheRawLogEveryByte) {
    TPty pty;
    Choose(Panel().ModeBox, "fixed");
    Type(Panel().LengthEdit, "4");
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    const std::string textPath = Folder() + "/frames.log";
    const std::string rawPath = Folder() + "/frames.bin";
    W->ChooseLogFile = [&] { return TKavlin::TLogChoice{textPath, TLogFormat::Text, false}; };
    ToggleLog(W);
    pty.Send("ABCDEFGH");
    ASSERT_TRUE(PumpUntil([&] { return Panel().Watch().Frames() == 2; }));
    ToggleLog(W);
    const std::string text = ReadFile(textPath);
    EXPECT_NE(text.find(" RX 4 bytes  41 42 43 44\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" RX 4 bytes  45 46 47 48\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ABCD"), std::string::npos) << text;

    W->ChooseLogFile = [&] { return TKavlin::TLogChoice{rawPath, TLogFormat::Raw, false}; };
    ToggleLog(W);
    const std::string binary = Bytes({0, 0xFF, 0x0D, 0x0A, 0x7E, 1, 2});  // a piece stays pending
    pty.Send(binary);
    ASSERT_TRUE(PumpUntil([&] { return Panel().Watch().Frames() == 3; }));
    ToggleLog(W);
    EXPECT_EQ(ReadFile(rawPath), binary);
    EXPECT_EQ(Lines(TRxLineKind::Frame).size(), 3u) << AllLines();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// The settings file: without frames or replies nothing is added; with them
// the file comes back byte for byte; changes are written and read back.
TEST_F(FramesTest, SettingsComeBackByteForByte) {
    W->close();
    const std::string plain = ReadIni();
    EXPECT_EQ(plain.find("[Frames]"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("[Replies]"), std::string::npos) << plain;
    TKavlin* again = MakeWindow();
    again->close();
    EXPECT_EQ(ReadIni(), plain);

    const std::string file =
        plain +
        "\n[Frames]\nMode=gap\nGap=2.5\nCheck=crc16modbus\nDecoder=modbus\n"
        "\n[Replies]\nRule1=match text PING* ; reply text PONG\\r\\n ; delay 5\n"
        "Rule2=match hex 01 06 00 00 * ; reply hex 01 86 02 ; check "
        "crc16modbus\nRegisters=unit 17 start 100 values 10 11\n";
    WriteIni(file);
    TKavlin* w = MakeWindow();
    TFramesPanel& p = w->FramesPanel();
    EXPECT_EQ(p.ModeBox->currentText(), "Idle gap");
    EXPECT_EQ(p.GapEdit->text(), "2.5");
    EXPECT_EQ(p.CheckChoice->currentText(), "CRC-16/MODBUS");
    EXPECT_EQ(p.DecoderBox->currentText(), "Modbus RTU");
    ASSERT_EQ(p.RulesTable->rowCount(), 2);
    EXPECT_EQ(p.RulesTable->item(1, 0)->text(),
              "match hex 01 06 00 00 * ; reply hex 01 86 02 ; check crc16modbus");
    EXPECT_EQ(p.UnitEdit->text(), "17");
    EXPECT_EQ(p.StartEdit->text(), "100");
    EXPECT_EQ(p.ValuesEdit->text(), "10 11");
    EXPECT_FALSE(p.AutoReplyBox->isChecked());  // replies are off at every start
    EXPECT_TRUE(p.Framed());                    // framing is on from the file
    EXPECT_EQ(p.Watch().Setup().Framing.Gap, std::chrono::microseconds(2500));
    w->close();
    EXPECT_EQ(ReadIni(), file);

    // Changed: the new texts are written and read back.
    TKavlin* next = MakeWindow();
    TFramesPanel& q = next->FramesPanel();
    q.RulesTable->setCurrentCell(0, 0);
    q.RemoveButton->click();
    Choose(q.ModeBox, "slip");
    Type(q.ValuesEdit, "10 11 0 0");
    next->close();
    const std::string changed = ReadIni();
    EXPECT_NE(changed.find("Mode=slip\nGap=2.5\n"), std::string::npos) << changed;
    EXPECT_NE(
        changed.find("Rule1=match hex 01 06 00 00 * ; reply hex 01 86 02 ; check "
                     "crc16modbus\nRule2=\nRegisters=unit 17 start 100 count 4 values 10 11\n"),
        std::string::npos)
        << changed;
    TKavlin* last = MakeWindow();
    EXPECT_EQ(last->FramesPanel().RulesTable->rowCount(), 1);
    EXPECT_EQ(last->FramesPanel().CountEdit->text(), "4");
    EXPECT_EQ(last->FramesPanel().ModeBox->currentText(), "SLIP");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A [Replies] section that does not read: said once, naming the key; nothing
// of it is used, and it is written back as the file had it.
TEST_F(FramesTest, ABadRepliesSectionIsSaidAndKept) {
    W->close();
    const std::string file = ReadIni() +
                             "\n[Frames]\nMode=fixed\nLength=0\n\n[Replies]\nRule1=match text A ; "
                             "reply text B\nRule2=match hex 01 0G ; reply hex 00\n";
    WriteIni(file);
    TKavlin* w = MakeWindow();
    ASSERT_EQ(Errors.size(), 2u) << Errors.front();
    EXPECT_EQ(Errors[0],
              "Settings file, [Replies] Rule2: pattern \"01 0G\": \"0G\" is not hex bytes, ?? or "
              "*; no replies are loaded.");
    EXPECT_EQ(Errors[1].rfind("Settings file, [Frames] ", 0), 0u) << Errors[1];
    EXPECT_TRUE(Errors[1].ends_with("; framing stays off.")) << Errors[1];
    EXPECT_EQ(w->FramesPanel().RulesTable->rowCount(), 0);
    EXPECT_FALSE(w->FramesPanel().Active());
    w->close();
    // Mode is written as the window runs (off); the rules as the file had them.
    const std::string back = ReadIni();
    EXPECT_NE(back.find("[Frames]\nMode=off\nLength=0\n"), std::string::npos) << back;
    EXPECT_NE(back.find("Rule2=match hex 01 0G ; reply hex 00\n"), std::string::npos) << back;
}
