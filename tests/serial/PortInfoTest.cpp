// The port list with descriptions and stable names, read from a fake system
// tree, and the hot-plug watch on that tree.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>

#include "serial/LineSummary.h"
#include "serial/PortList.h"
#include "serial/PortWatcher.h"
#include "support/FakeSystem.h"

namespace fs = std::filesystem;

namespace {

class FakeSystem : public ::testing::Test {
  protected:
    void UsbTty(const std::string& name, const std::string& usbDir, const std::string& product,
                const std::string& maker, const std::string& serial) {
        sys.UsbTty(name, usbDir, product, maker, serial);
    }
    void PlatformTty(const std::string& name, const char* type, const char* driver) {
        sys.PlatformTty(name, type, driver);
    }
    void BareTty(const std::string& name) { sys.BareTty(name); }
    void ById(const std::string& link, const std::string& name) { sys.ById(link, name); }

    TFakeSystem sys;
    const fs::path& root = sys.Root();
};

TEST_F(FakeSystem, ListsEverySerialDeviceWithWhatIdentifiesIt) {
    UsbTty("ttyUSB0", "1-1", "FT232R USB UART", "FTDI", "A10KZ3Q1");
    UsbTty("ttyACM0", "1-2", "", "", "");  // a modem that names nothing: its USB ids
    PlatformTty("ttyS0", "4", "serial8250");
    PlatformTty("ttyS1", "0", "serial8250");  // a UART slot with no chip
    PlatformTty("ttyAMA0", nullptr, "uart-pl011");
    BareTty("tty0");     // a virtual console
    BareTty("rfcomm0");  // Bluetooth serial link
    ById("usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0", "ttyUSB0");

    // Name, description, by-id link; then the facts the description is made
    // of: serial number, vendor and product ids, manufacturer, product, driver.
    const std::vector<TPortInfo> want = {
        {"/dev/rfcomm0", "", ""},
        {"/dev/ttyACM0", "0403:6001", "", "", "0403", "6001"},
        {"/dev/ttyAMA0", "uart-pl011", "", "", "", "", "", "", "uart-pl011"},
        {"/dev/ttyS0", "serial8250", "", "", "", "", "", "", "serial8250"},
        {"/dev/ttyUSB0", "FT232R USB UART (FTDI, A10KZ3Q1)",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0", "A10KZ3Q1", "0403",
         "6001", "FTDI", "FT232R USB UART"},
    };
    EXPECT_EQ(ListPorts(root.string()), want);
    EXPECT_EQ(ListPorts(root.string() + "/"), want);  // a trailing slash is the same root
    EXPECT_EQ(SystemPortNames(root.string()),
              (std::vector<std::string>{"rfcomm0", "ttyACM0", "ttyAMA0", "ttyS0", "ttyUSB0"}));
}

TEST(PortChoice, ListLineAndStoredValue) {
    const TPortInfo usb{"/dev/ttyUSB0", "FT232R USB UART (FTDI, A10KZ3Q1)",
                        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0"};
    EXPECT_EQ(PortListLine(usb), "ttyUSB0 \xE2\x80\x94 FT232R USB UART (FTDI, A10KZ3Q1)");
    EXPECT_EQ(PortChoiceValue(usb), usb.ById);  // the adapter is found again after a re-plug
    const TPortInfo uart{"/dev/ttyS0", "", ""};
    EXPECT_EQ(PortListLine(uart), "ttyS0");
    EXPECT_EQ(PortChoiceValue(uart), "ttyS0");  // as the old selector stored it
}

// Waits until the watch has events, then drains them.
bool Changed(TPortWatcher& w) {
    pollfd p{w.Fd(), POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    return w.Drain();
}

TEST_F(FakeSystem, WatchReportsAdaptersComingAndGoingOncePerBatch) {
    TPortWatcher watch(root.string());
    ASSERT_GE(watch.Fd(), 0);
    EXPECT_FALSE(watch.Drain());  // nothing yet

    // An adapter is plugged in: node and by-id folder appear together.
    UsbTty("ttyUSB3", "1-3", "CP2102", "Silicon Labs", "0001");
    ById("usb-Silicon_Labs_CP2102-if00-port0", "ttyUSB3");
    ASSERT_TRUE(Changed(watch));
    EXPECT_FALSE(watch.Drain());  // the batch was answered once
    ASSERT_EQ(ListPorts(root.string()).size(), 1u);

    // A second adapter's by-id link alone also counts (the folder is watched now).
    fs::create_symlink("../../ttyUSB3", root / "dev/serial/by-id/second-link");
    EXPECT_TRUE(Changed(watch));

    // Unplugged: the kernel's entry and the nodes go.
    sys.Unplug("ttyUSB3");
    EXPECT_TRUE(Changed(watch));
    EXPECT_TRUE(ListPorts(root.string()).empty());
}

TEST(LineSummaryText, CompactFormOfTheLineSettings) {
    struct TCase {
        const char *Data, *Parity, *Stop, *Want;
    } const cases[] = {
        {"8", "None", "2", "8N2"}, {"7", "Even", "1", "7E1"},  {"5", "Odd", "1.5", "5O1.5"},
        {"6", "Mark", "1", "6M1"}, {"8", "space", "1", "8S1"},  // any letter case
        {"9", "None", "1", "?N1"}, {"8", "Bad", "3", "8??"},
    };
    for (const TCase& c : cases) {
        TComSettings s;
        s.DataBits = c.Data;
        s.Parity = c.Parity;
        s.StopBits = c.Stop;
        EXPECT_EQ(LineSummary(s), c.Want) << c.Data << c.Parity << c.Stop;
    }
}

}  // namespace
