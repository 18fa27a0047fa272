// The port list with descriptions and stable names, read from a fake system
// tree, and the hot-plug watch on that tree.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "serial/LineSummary.h"
#include "serial/PortList.h"
#include "serial/PortWatcher.h"

namespace fs = std::filesystem;

namespace {

// A system tree: sysfs tty entries, USB device folders, /dev nodes and
// udev's by-id links.
class FakeSystem : public ::testing::Test {
  protected:
    FakeSystem() {
        root = fs::temp_directory_path() / ("kavlin-sys-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "sys/class/tty");
        fs::create_directories(root / "dev");
    }
    ~FakeSystem() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static void Write(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    }
    // A tty whose device hangs below a USB device with the given identity
    // (empty texts: no such file).
    void UsbTty(const std::string& name, const std::string& usbDir, const std::string& product,
                const std::string& maker, const std::string& serial) {
        const fs::path usb = root / "sys/devices/pci0000:00/usb1" / usbDir;
        const fs::path intf = usb / (usbDir + ":1.0");
        fs::create_directories(intf / name);
        Write(usb / "idVendor", "0403");
        Write(usb / "idProduct", "6001");
        if (!product.empty()) Write(usb / "product", product);
        if (!maker.empty()) Write(usb / "manufacturer", maker);
        if (!serial.empty()) Write(usb / "serial", serial);
        fs::create_directories(root / "sys/class/tty" / name);
        fs::create_directory_symlink(intf / name, root / "sys/class/tty" / name / "device");
        Node(name);
    }
    // A tty on a platform device with a driver (a UART), of a given type.
    void PlatformTty(const std::string& name, const char* type, const char* driver) {
        const fs::path dev = root / "sys/devices/platform" / (name + "-dev");
        fs::create_directories(dev);
        fs::create_directories(root / "sys/bus/platform/drivers" / driver);
        fs::create_directory_symlink(root / "sys/bus/platform/drivers" / driver, dev / "driver");
        fs::create_directories(root / "sys/class/tty" / name);
        fs::create_directory_symlink(dev, root / "sys/class/tty" / name / "device");
        if (type) Write(root / "sys/class/tty" / name / "type", type);
        Node(name);
    }
    // A tty without hardware behind it (a virtual console, a Bluetooth link).
    void BareTty(const std::string& name) {
        fs::create_directories(root / "sys/class/tty" / name);
        Node(name);
    }
    void Node(const std::string& name) { std::ofstream(root / "dev" / name); }
    void ById(const std::string& link, const std::string& name) {
        fs::create_directories(root / "dev/serial/by-id");
        fs::create_symlink("../../" + name, root / "dev/serial/by-id" / link);
    }

    fs::path root;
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

    const std::vector<TPortInfo> want = {
        {"/dev/rfcomm0", "", ""},
        {"/dev/ttyACM0", "0403:6001", ""},
        {"/dev/ttyAMA0", "uart-pl011", ""},
        {"/dev/ttyS0", "serial8250", ""},
        {"/dev/ttyUSB0", "FT232R USB UART (FTDI, A10KZ3Q1)",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0"},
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
    fs::remove_all(root / "sys/class/tty/ttyUSB3");
    fs::remove_all(root / "dev/serial");
    fs::remove(root / "dev/ttyUSB3");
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
