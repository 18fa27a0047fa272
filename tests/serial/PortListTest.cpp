#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "serial/ComPort.h"
#include "serial/PortList.h"

namespace fs = std::filesystem;

namespace {

class PortListTest : public ::testing::Test {
  protected:
    PortListTest() {
        // The random number keeps test runs at the same time out of each other's tree.
        root =
            fs::temp_directory_path() / ("kavlin-ports-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "devices/platform");
        tty = root / "sys/class/tty";
        fs::create_directories(tty);
    }
    ~PortListTest() override {
        // With an error code remove_all reports failure without throwing, which would end the
        // program from a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // An entry of /sys/class/tty; with hardware it has a "device" link.
    void Entry(const std::string& name, bool device, const char* type = nullptr) {
        fs::create_directories(tty / name);
        if (device) {
            fs::create_directory_symlink(root / "devices/platform", tty / name / "device");
        }
        if (type) {
            std::ofstream(tty / name / "type") << type << "\n";
        }
    }

    fs::path root, tty;
};

TEST_F(PortListTest, ListsDevicesWithHardwareSortedWithoutCase) {
    Entry("ttyUSB0", true);
    Entry("ttyS0", true, "4");
    Entry("ttyS1", true, "0");  // a UART slot with no chip
    Entry("ttyS2", true);       // no type: nothing known behind it
    Entry("ttyS10", true, "4");
    Entry("tty0", false);  // a virtual console
    Entry("ttyACM0", true);
    Entry("TTYa", true);  // before ttyACM0 when case is ignored
    Entry("console", false);

    // Names compare character by character, not by number, so a ttyS2 would come after ttyS10.
    const std::vector<std::string> expected = {"TTYa", "ttyACM0", "ttyS0", "ttyS10", "ttyUSB0"};
    EXPECT_EQ(SystemPortNames(root.string()), expected);
}

TEST_F(PortListTest, EmptyClassGivesNoPorts) {
    EXPECT_TRUE(SystemPortNames(root.string()).empty());
}

TEST_F(PortListTest, UnreadableListIsARegistryError) {
    try {
        // This root has no sys/class/tty below it, hence ENOENT, error 2.
        SystemPortNames((root / "missing").string());
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Registry error: No such file or directory (error code: 2)");
    }
}

}  // namespace

namespace {

// A USB adapter's tty: the device folder sits below the USB device that holds
// the ids, and its driver link names the serial driver.
TEST_F(PortListTest, UsbAdapterGivesItsIdsSerialAndDriver) {
    const fs::path usb = root / "devices/pci0000:00/usb1/1-1";
    const fs::path port = usb / "1-1:1.0/ttyUSB0";
    fs::create_directories(port);
    fs::create_directories(root / "bus/usb-serial/drivers/ftdi_sio");
    fs::create_directory_symlink(root / "bus/usb-serial/drivers/ftdi_sio", port / "driver");
    for (const auto& [file, text] :
         {std::pair{"idVendor", "0403"}, std::pair{"idProduct", "6001"},
          std::pair{"serial", "A10KZ3Q1"}, std::pair{"manufacturer", "FTDI"},
          std::pair{"product", "FT232R USB UART"}}) {
        std::ofstream(usb / file) << text << "\n";
    }
    fs::create_directories(tty / "ttyUSB0");
    fs::create_directory_symlink(port, tty / "ttyUSB0" / "device");
    Entry("ttyACM0", true);  // not on USB here, no driver link: nothing but its name

    const std::vector<TPortInfo> ports = ListPorts(root.string());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Name, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].Description, "");
    EXPECT_EQ(ports[0].Serial + ports[0].VendorId + ports[0].Driver, "");
    const TPortInfo& p = ports[1];
    EXPECT_EQ(p.Description, "FT232R USB UART (FTDI, A10KZ3Q1)");
    EXPECT_EQ(p.Serial, "A10KZ3Q1");
    EXPECT_EQ(p.VendorId, "0403");
    EXPECT_EQ(p.ProductId, "6001");
    EXPECT_EQ(p.Manufacturer, "FTDI");
    EXPECT_EQ(p.Product, "FT232R USB UART");
    EXPECT_EQ(p.Driver, "ftdi_sio");
}

}  // namespace
