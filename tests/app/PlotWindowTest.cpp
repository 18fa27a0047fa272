// The Plot panel in the window, with a pseudo-terminal as the device: lines of
// numbers become named series, pause holds the picture while recording goes
// on, the saves write their files, a typed y range holds, breaks in the
// stream give no half lines, and the "Plot" button shows and hides the panel
// as the other side panels are.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
#include <shared_mutex>
#include <sstream>

#include "WindowFixture.h"
#include "app/PlotPanel.h"
#include "plotview/PlotWidget.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

class PlotTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    TPlotPanel& Panel() const { return W->PlotPanel(); }
    // The recorder is written on the plot's own thread: read under its lock.
    std::shared_lock<std::shared_mutex> Hold() const {
        return std::shared_lock<std::shared_mutex>(Panel().Feed().Lock());
    }
    const TPlotHistory& History() const { return Panel().Feed().Recorder().History(); }
    std::size_t SeriesCount() const {
        const auto hold = Hold();
        return History().SeriesCount();
    }
    std::vector<std::string> Names() const {
        const auto hold = Hold();
        return Panel().Feed().Recorder().Names();
    }
    TPlotCounts Counts() const {
        const auto hold = Hold();
        return Panel().Feed().Recorder().Counts();
    }
    // Samples recorded in series s (0 when it does not exist yet).
    std::size_t Samples(std::size_t s) const {
        const auto hold = Hold();
        return s < History().SeriesCount() ? History().Size(s) : 0;
    }
    // Shows the panel, connects and sends the device's lines; waits until
    // series 0 holds `samples` samples.
    void ShowAndReceive(const std::string& lines, std::size_t samples) {
        TogglePlot(W);
        Connect(W);
        ASSERT_TRUE(W->Port().Connected());
        Pty.Send(lines);
        ASSERT_TRUE(PumpUntil([&] { return Samples(0) >= samples; }, 10s))
            << "series 0 holds " << Samples(0);
    }
    std::vector<double> Values(std::size_t s) const {
        const auto hold = Hold();
        std::vector<double> out;
        for (auto n = History().Begin(s); n < History().End(s); ++n)
            out.push_back(History().Value(s, n));
        return out;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(PlotTest, NamedValuesBecomeNamedSeries) {
    ShowAndReceive("sin:0.5,cos:0.8\r\nsin:0.25,cos:-1\r\nsin:1e-3,cos:nan\n", 3);
    ASSERT_TRUE(PumpUntil([&] { return Samples(1) == 3; }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"sin", "cos"}));
    EXPECT_EQ(Values(0), (std::vector<double>{0.5, 0.25, 1e-3}));
    const std::vector<double> cos = Values(1);
    ASSERT_EQ(cos.size(), 3u);
    EXPECT_EQ(cos[0], 0.8);
    EXPECT_EQ(cos[1], -1);
    EXPECT_TRUE(std::isnan(cos[2]));
    // The redraw tick tells the status line; a line without numbers is counted.
    Pty.Send("state: ok\n");
    ASSERT_TRUE(PumpUntil([&] { return Counts().SkippedLines == 1; }));
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().StatusLabel->text() == QStringLiteral("2 series, 6 samples; 1 line skipped");
    })) << Panel().StatusLabel->text().toStdString();
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlotTest, PlainColumnsAndAHeaderLine) {
    ShowAndReceive("time,temp,hum\n1 21.5 40\n2;22;41\n", 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"time", "temp", "hum"}));
    EXPECT_EQ(Values(1), (std::vector<double>{21.5, 22}));
    EXPECT_EQ(Values(2), (std::vector<double>{40, 41}));
}

TEST_F(PlotTest, PauseHoldsThePictureAndKeepsRecording) {
    ShowAndReceive("sin:0.5,cos:0.8\n", 1);
    TPlotWidget& plot = Panel().Plot();
    ASSERT_TRUE(plot.Following());
    Panel().PauseButton->click();
    EXPECT_FALSE(plot.Following());
    EXPECT_EQ(Panel().PauseButton->text(), QStringLiteral("Resume"));
    const TPlotXRange held = plot.VisibleX();
    Pty.Send("sin:0.6,cos:0.7\nsin:0.7,cos:0.6\n");
    ASSERT_TRUE(PumpUntil([&] { return Samples(0) == 3 && Samples(1) == 3; }));
    PumpFor(100ms);  // redraw ticks and clock frames pass
    EXPECT_EQ(plot.VisibleX().X0, held.X0);
    EXPECT_EQ(plot.VisibleX().X1, held.X1);
    EXPECT_EQ(Values(0), (std::vector<double>{0.5, 0.6, 0.7}));
    Panel().PauseButton->click();
    EXPECT_TRUE(plot.Following());
    EXPECT_EQ(Panel().PauseButton->text(), QStringLiteral("Pause"));
}

TEST_F(PlotTest, SaveCsvWritesTimesAndNamedColumns) {
    ShowAndReceive("sin:0.5,cos:0.8\n", 1);
    Pty.Send("sin:0.25,cos:-1\n");
    ASSERT_TRUE(PumpUntil([&] { return Samples(1) == 2; }));
    const std::string path = Folder() + "/plot.csv";
    int asked = 0;
    Panel().ChooseCsvFile = [&] {
        ++asked;
        return std::optional<std::string>(path);
    };
    Panel().SaveCsvButton->click();
    EXPECT_EQ(asked, 1);
    // Written in the background; the button waits meanwhile.
    ASSERT_TRUE(PumpUntil([&] { return !Panel().Saving(); }));
    EXPECT_TRUE(Panel().SaveCsvButton->isEnabled());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    std::istringstream csv(ReadFile(path));
    std::string header, row1, row2, rest;
    std::getline(csv, header);
    std::getline(csv, row1);
    std::getline(csv, row2);
    std::getline(csv, rest);
    EXPECT_EQ(header, "time_s,sin,cos");
    // The first row at time 0; the second as many seconds later as the line came.
    EXPECT_EQ(row1, "0.000,0.5,0.8");
    ASSERT_NE(row2.find(','), std::string::npos) << row2;
    EXPECT_GE(std::stod(row2.substr(0, row2.find(','))), 0.0);
    EXPECT_EQ(row2.substr(row2.find(',')), ",0.25,-1");
    EXPECT_TRUE(rest.empty());
}

TEST_F(PlotTest, SavesCancelledOrFailingSayWhyAndWriteNothing) {
    ShowAndReceive("1 2\n", 1);
    // Cancelled: nothing written, nothing said.
    Panel().ChooseCsvFile = [] { return std::optional<std::string>(); };
    Panel().ChoosePictureFile = [] { return std::optional<std::string>(); };
    Panel().SaveCsvButton->click();
    Panel().SavePictureButton->click();
    EXPECT_TRUE(Errors.empty());
    // A folder that is not there: the error box names the file.
    const std::string bad = Folder() + "/no-such-folder/plot";
    Panel().ChooseCsvFile = [&] { return std::optional<std::string>(bad + ".csv"); };
    Panel().SaveCsvButton->click();
    ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("Unable to open CSV file " + bad + ".csv"), std::string::npos)
        << Errors[0];
    Panel().ChoosePictureFile = [&] { return std::optional<std::string>(bad + ".png"); };
    Panel().SavePictureButton->click();
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_NE(Errors[1].find("Unable to open picture file " + bad + ".png"), std::string::npos)
        << Errors[1];
    // Recording goes on after a failed save.
    Pty.Send("3 4\n");
    EXPECT_TRUE(PumpUntil([&] { return Samples(0) == 2; }));
}

TEST_F(PlotTest, SavePictureWritesAPng) {
    ShowAndReceive("sin:0.5,cos:0.8\nsin:0.6,cos:0.7\n", 2);
    const std::string path = Folder() + "/plot.png";
    Panel().ChoosePictureFile = [&] { return std::optional<std::string>(path); };
    Panel().SavePictureButton->click();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    const std::string png = ReadFile(path);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(PlotTest, ClearForgetsAndTheAxisSwitches) {
    ShowAndReceive("a:1 b:2\n", 1);
    Panel().SampleAxis->click();
    EXPECT_EQ(Panel().Plot().Axis(), TPlotAxis::Number);
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().StatusLabel->text() == QStringLiteral("2 series, 2 samples");
    })) << Panel().StatusLabel->text().toStdString();
    Panel().ClearButton->click();
    ASSERT_TRUE(PumpUntil([&] { return SeriesCount() == 0; }));
    EXPECT_TRUE(Names().empty());
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().StatusLabel->text() == QStringLiteral("No numbers yet");
    })) << Panel().StatusLabel->text().toStdString();
    Pty.Send("c:3\n");
    ASSERT_TRUE(PumpUntil([&] { return Samples(0) == 1; }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"c"}));
    Panel().TimeAxis->click();
    EXPECT_EQ(Panel().Plot().Axis(), TPlotAxis::Time);
}

TEST_F(PlotTest, PlotButtonShowsAndHidesThePanel) {
    const int narrow = W->width();
    ASSERT_TRUE(Panel().isHidden());
    TogglePlot(W);
    EXPECT_TRUE(Panel().isVisible());
    EXPECT_EQ(W->width(), narrow + TPlotPanel::kWidth);
    // Beside the Autosend panel, to its right.
    ToggleAutosend(W);
    EXPECT_EQ(W->width(), narrow + TPlotPanel::kWidth + AutosendPanel(W).width());
    EXPECT_LT(AutosendPanel(W).geometry().right(), Panel().geometry().left());
    ToggleAutosend(W);
    TogglePlot(W);
    EXPECT_TRUE(Panel().isHidden());
    EXPECT_EQ(W->width(), narrow);
    // A hidden panel records nothing; shown again, it does.
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    Pty.Send("1 2\n");
    PumpFor(100ms);
    Panel().Feed().WaitIdle();
    EXPECT_EQ(SeriesCount(), 0u);
    TogglePlot(W);
    Pty.Send("3 4\n");  // had "1 2" been recorded, it would come first
    ASSERT_TRUE(PumpUntil([&] { return Samples(1) == 1; }));
    EXPECT_EQ(Values(0), (std::vector<double>{3}));
}

TEST_F(PlotTest, ATypedYRangeHoldsAndABadOneIsRefused) {
    ShowAndReceive("1\n5\n", 2);
    TPlotWidget& plot = Panel().Plot();
    EXPECT_TRUE(plot.AutoY());
    // The fields show the range on screen: the data's 1..5 and a margin.
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().YMinEdit->text() == QStringLiteral("0.8") &&
               Panel().YMaxEdit->text() == QStringLiteral("5.2");
    })) << Panel().YMinEdit->text().toStdString()
        << " " << Panel().YMaxEdit->text().toStdString();
    Panel().YMinEdit->setText(QStringLiteral("-10"));
    Panel().YMinEdit->setModified(true);
    Panel().YMaxEdit->setText(QStringLiteral("1e2"));
    Panel().YMaxEdit->setModified(true);
    Panel().YRangeTyped();
    EXPECT_FALSE(plot.AutoY());
    EXPECT_FALSE(Panel().AutoYBox->isChecked());
    EXPECT_EQ(plot.VisibleY().Min, -10);
    EXPECT_EQ(plot.VisibleY().Max, 100);
    // New samples far outside do not move it.
    Pty.Send("500\n");
    ASSERT_TRUE(PumpUntil([&] { return Samples(0) == 3; }));
    PumpFor(60ms);
    EXPECT_EQ(plot.VisibleY().Max, 100);
    // A text that is not a number: said, and the range stays.
    Panel().YMaxEdit->setText(QStringLiteral("lots"));
    emit Panel().YMaxEdit->editingFinished();  // as Return does
    EXPECT_TRUE(Errors.empty());               // not modified by typing: nothing to take
    Panel().YMaxEdit->setModified(true);
    emit Panel().YMaxEdit->editingFinished();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("\"lots\" is not one"), std::string::npos) << Errors[0];
    EXPECT_EQ(plot.VisibleY().Max, 100);
    EXPECT_EQ(Panel().YMaxEdit->text(), QStringLiteral("100"));
    // Auto Y again.
    Panel().AutoYBox->click();
    EXPECT_TRUE(plot.AutoY());
    EXPECT_GT(plot.VisibleY().Max, 500);
}

TEST_F(PlotTest, NoSampleFromALineTheStreamBrokeIn) {
    ShowAndReceive("s:1\n", 1);
    // Bytes lost in the middle of a line: neither end of it is read.
    TSessionConsumer& c = Panel().Consumer();
    c.OnChunk("s:2", 10);
    TSessionEvent gap;
    gap.Kind = TSessionEvent::TKind::RxGap;
    gap.Lost = 100;
    c.OnEvent(gap);
    c.OnChunk("5\ns:3\n", 20);
    ASSERT_TRUE(PumpUntil([&] { return Samples(0) == 2; }));
    EXPECT_EQ(Values(0), (std::vector<double>{1, 3}));
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().StatusLabel->text().contains(QStringLiteral("1 line cut short"));
    })) << Panel().StatusLabel->text().toStdString();
    // Hidden while the device went on: the line it left open is skipped when shown again.
    struct TCounter : TSessionConsumer {
        std::size_t Bytes = 0;
        void OnChunk(std::string_view b, TSessionTime) override { Bytes += b.size(); }
    } received;
    W->Session().Subscribe(&received);
    TogglePlot(W);
    Pty.Send("s:4\ns:5");
    ASSERT_TRUE(PumpUntil([&] { return received.Bytes == 7; }));
    W->Session().Unsubscribe(&received);
    TogglePlot(W);
    Pty.Send("5\ns:6\n");
    ASSERT_TRUE(PumpUntil([&] { return Samples(0) == 3; }));
    EXPECT_EQ(Values(0), (std::vector<double>{1, 3, 6}));
    EXPECT_EQ(Counts().CutLines, 2u);
}

TEST_F(WindowTest, PlotHistoryComesFromTheSettingsFile) {
    // Not in the file: the default, and a save leaves the file without it.
    TKavlin* w = MakeWindow();
    EXPECT_EQ(w->PlotPanel().HistoryLimit(), 1000000u);
    w->close();
    EXPECT_EQ(ReadIni().find("[Plot]"), std::string::npos) << ReadIni();
    // In the file: the plot keeps that many samples per series, and it stays.
    WriteIni("[Plot]\nHistory=3\n");
    TKavlin* again = MakeWindow(false);
    EXPECT_EQ(again->PlotPanel().HistoryLimit(), 3u);
    again->PlotPanel().PanelShown(true);
    again->PlotPanel().Consumer().OnChunk("1\n2\n3\n4\n5\n", 0);
    again->PlotPanel().Feed().WaitIdle();
    {
        const std::shared_lock<std::shared_mutex> hold(again->PlotPanel().Feed().Lock());
        EXPECT_EQ(again->PlotPanel().Feed().Recorder().History().Size(0), 3u);
    }
    again->PlotPanel().Redraw();
    EXPECT_NE(again->PlotPanel().StatusLabel->text().toStdString().find("oldest samples dropped"),
              std::string::npos);
    again->close();
    EXPECT_NE(ReadIni().find("[Plot]\nHistory=3\n"), std::string::npos) << ReadIni();
}
