// The Plot panel in the window, with a pseudo-terminal as the device: lines of
// numbers become named series, pause holds the picture while recording goes
// on, the saves write their files, and the "Plot" button shows and hides the
// panel as the other side panels are.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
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
    const TPlotHistory& History() const { return Panel().Recorder().History(); }
    // Samples recorded in series s (0 when it does not exist yet).
    std::size_t Samples(std::size_t s) const {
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
    EXPECT_EQ(Panel().Recorder().Names(), (std::vector<std::string>{"sin", "cos"}));
    EXPECT_EQ(Values(0), (std::vector<double>{0.5, 0.25, 1e-3}));
    const std::vector<double> cos = Values(1);
    ASSERT_EQ(cos.size(), 3u);
    EXPECT_EQ(cos[0], 0.8);
    EXPECT_EQ(cos[1], -1);
    EXPECT_TRUE(std::isnan(cos[2]));
    // The redraw tick tells the status line; a line without numbers is counted.
    Pty.Send("state: ok\n");
    ASSERT_TRUE(PumpUntil([&] { return Panel().Recorder().Counts().SkippedLines == 1; }));
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().StatusLabel->text() == QStringLiteral("2 series, 6 samples; 1 line skipped");
    })) << Panel().StatusLabel->text().toStdString();
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlotTest, PlainColumnsAndAHeaderLine) {
    ShowAndReceive("time,temp,hum\n1 21.5 40\n2;22;41\n", 2);
    EXPECT_EQ(Panel().Recorder().Names(), (std::vector<std::string>{"time", "temp", "hum"}));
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
    Panel().ClearButton->click();
    EXPECT_EQ(History().SeriesCount(), 0u);
    EXPECT_TRUE(Panel().Recorder().Names().empty());
    EXPECT_EQ(Panel().StatusLabel->text(), QStringLiteral("No numbers yet"));
    Pty.Send("c:3\n");
    ASSERT_TRUE(PumpUntil([&] { return Samples(0) == 1; }));
    EXPECT_EQ(Panel().Recorder().Names(), (std::vector<std::string>{"c"}));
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
    EXPECT_EQ(History().SeriesCount(), 0u);
    TogglePlot(W);
    Pty.Send("3 4\n");  // had "1 2" been recorded, it would come first
    ASSERT_TRUE(PumpUntil([&] { return Samples(1) == 1; }));
    EXPECT_EQ(Values(0), (std::vector<double>{3}));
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
    again->PlotPanel().Consumer().OnChunk("1\n2\n3\n4\n5\n", 0);
    EXPECT_EQ(again->PlotPanel().Recorder().History().Size(0), 3u);
    again->PlotPanel().Redraw();
    EXPECT_NE(again->PlotPanel().StatusLabel->text().toStdString().find("oldest samples dropped"),
              std::string::npos);
    again->close();
    EXPECT_NE(ReadIni().find("[Plot]\nHistory=3\n"), std::string::npos) << ReadIni();
}
