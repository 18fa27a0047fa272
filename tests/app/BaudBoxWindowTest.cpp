// The baud-rate box takes a typed rate: a listed one becomes that entry, any
// other from 50 to 20000000 the custom rate the port opens with; a text that
// is not a rate is refused with a message and the rate stays. The settings
// file keeps the form it always had ("Custom" and "CustomBaudRate"). A rate
// the device refuses is an error naming it; a rate the driver makes other
// than asked for is said once the port is open.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "WindowFixture.h"
#include "serial/FakeSysCalls.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

class BaudBoxTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    QComboBox* Box() { return PortGroup(W).BaudRateBox; }
    // Types text into the box (over what it shows) and presses Return.
    void TypeRate(const QString& text) {
        QLineEdit* edit = Box()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // The lines of the input view, each with its line end.
    std::string ViewText() {
        W->RxView().Flush();
        std::string all;
        for (std::size_t i = 0; i < W->RxView().LineCount(); ++i) {
            all += W->RxView().Line(i);
            all += '\n';
        }
        return all;
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(BaudBoxTest, TypedRatesAreAppliedAsTheCommandLineDoes) {
    ASSERT_TRUE(Box()->isEditable());
    struct Case {
        const char* typed;
        const char* name;  // BaudRate afterwards
        int custom;        // CustomBaudRate afterwards (for "Custom")
        const char* shown;
    } cases[] = {
        {"921600", "Custom", 921600, "921600"},
        {"115200", "115200", 0, "115200"},  // a listed rate is its entry
        {" 0250000 ", "Custom", 250000, "250000"},
        {"50", "Custom", 50, "50"},
        {"20000000", "Custom", 20000000, "20000000"},
        {"1200", "1200", 0, "1200"},
    };
    for (const Case& c : cases) {
        TypeRate(c.typed);
        const TComSettings& s = W->Port().Settings();
        EXPECT_EQ(s.BaudRate, c.name) << c.typed;
        if (c.custom != 0) {
            EXPECT_EQ(s.CustomBaudRate, c.custom) << c.typed;
        }
        EXPECT_EQ(Box()->currentText(), c.shown) << c.typed;
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(BaudBoxTest, BadTextIsRefusedAndTheRateStays) {
    TypeRate("921600");
    struct Case {
        const char* typed;
        const char* message;
    } cases[] = {
        {"12x", "baud rate '12x' is not a whole number."},
        {"45", "baud rate '45' is below 50."},
        {"30000000", "baud rate '30000000' is above 20000000."},
        {"115k", "baud rate '115k' is not a whole number."},
        {"-9600", "baud rate '-9600' is not a whole number."},
    };
    for (const Case& c : cases) {
        Errors.clear();
        TypeRate(c.typed);
        ASSERT_EQ(Errors.size(), 1u) << c.typed;
        EXPECT_EQ(Errors[0], c.message);
        EXPECT_EQ(W->Port().Settings().BaudRate, "Custom") << c.typed;
        EXPECT_EQ(W->Port().Settings().CustomBaudRate, 921600) << c.typed;
        EXPECT_EQ(Box()->currentText(), "921600") << c.typed;
    }
}

TEST_F(BaudBoxTest, ACustomRateOpensThePortAndIsStoredInTheOldForm) {
    TypeRate("921600");
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    Connect(W);  // Disconnect
    EXPECT_FALSE(W->Port().Connected());

    // Typed while open: applied, then the port closes as for a picked rate.
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    TypeRate("230400");
    EXPECT_FALSE(W->Port().Connected());
    EXPECT_TRUE(Errors.empty());

    W->close();
    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("BaudRate=Custom\nCustomBaudRate=230400\n"), std::string::npos) << ini;
    // The next window opens with it; the box names the entry as it always did
    // and its tooltip names the rate.
    TKavlin* next = MakeWindow();
    EXPECT_EQ(next->Port().Settings().CustomBaudRate, 230400);
    EXPECT_EQ(PortGroup(next).BaudRateBox->currentText(), "Custom");
    EXPECT_TRUE(PortGroup(next).BaudRateBox->toolTip().contains("230400"));
}

TEST_F(BaudBoxTest, RateTheDeviceRefusesIsAnErrorNamingIt) {
    auto sys = std::make_shared<TFakeSysCalls>();
    sys->SpeedSetError = EINVAL;  // a driver that takes only its own rates
    W->Port().SetSysCalls(sys);

    // Typed while closed: stored, and Connect says which rate failed.
    TypeRate("123457");
    EXPECT_TRUE(Errors.empty());
    Connect(W);
    EXPECT_FALSE(W->Port().Connected());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "SetCommState function failed " + Pty.SlavePath() +
                             ": Invalid argument (error code: 22)\n"
                             "The device does not take 123457 baud.");

    // Typed while open: refused at once, the port and the rate stay.
    Errors.clear();
    TypeRate("115200");
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    TypeRate("250000");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("The device does not take 250000 baud."), std::string::npos)
        << Errors[0];
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(W->Port().Settings().BaudRate, "115200");
    EXPECT_EQ(Box()->currentText(), "115200");
}

TEST_F(BaudBoxTest, RateTheDriverMadeIsShownWhenItDiffers) {
    auto sys = std::make_shared<TFakeSysCalls>();
    W->Port().SetSysCalls(sys);
    // The rate read back equal to the one asked for: nothing is said.
    TypeRate("250000");
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    EXPECT_EQ(W->Port().LineSpeed(), 250000);
    EXPECT_EQ(ViewText().find("the device runs at"), std::string::npos) << ViewText();
    Connect(W);  // Disconnect

    // A driver that makes the nearest rate it can.
    sys->SpeedReadBack = 250400;
    Connect(W);
    ASSERT_TRUE(W->Port().Connected());
    EXPECT_NE(ViewText().find("--- the device runs at 250400 baud (250000 was asked for)\n"),
              std::string::npos)
        << ViewText();
    EXPECT_TRUE(Box()->toolTip().contains("250400")) << Box()->toolTip().toStdString();
    EXPECT_TRUE(Errors.empty());
}
