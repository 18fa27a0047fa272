/*
 * Builds a throw-away folder that imitates the parts of sysfs and /dev that describe serial ports.
 * The constructor makes the two base folders; the tty methods then add a class entry, any device
 * folders and links behind it, and last the /dev node through Node(). Unplug() takes a port's
 * entries away, and the destructor deletes the whole tree.
 */
#include "support/FakeSystem.h"

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {
void Write(const fs::path& file, const std::string& text) {
    // Ends the text with a line feed, as sysfs attributes do, so the reader has to strip it.
    std::ofstream(file) << text << "\n";
}
}  // namespace

TFakeSystem::TFakeSystem() {
    FRoot = fs::temp_directory_path() / ("kavlin-sys-" + std::to_string(std::random_device{}()));
    fs::create_directories(FRoot / "sys/class/tty");
    fs::create_directories(FRoot / "dev");
}

TFakeSystem::~TFakeSystem() {
    std::error_code ec;
    fs::remove_all(FRoot, ec);
}

void TFakeSystem::UsbTty(const std::string& name, const std::string& usbDir,
                         const std::string& product, const std::string& maker,
                         const std::string& serial) {
    const fs::path usb = FRoot / "sys/devices/pci0000:00/usb1" / usbDir;
    const fs::path intf = usb / (usbDir + ":1.0");
    fs::create_directories(intf / name);
    Write(usb / "idVendor", "0403");
    Write(usb / "idProduct", "6001");
    if (!product.empty()) Write(usb / "product", product);
    if (!maker.empty()) Write(usb / "manufacturer", maker);
    if (!serial.empty()) Write(usb / "serial", serial);
    fs::create_directories(FRoot / "sys/class/tty" / name);
    // For usbDir "1-2" this leads to 1-2/1-2:1.0/<name>, so the identity files lie two folders
    // above its target. It throws if the link exists: a name can be added again only after
    // Unplug().
    fs::create_directory_symlink(intf / name, FRoot / "sys/class/tty" / name / "device");
    Node(name);
}

void TFakeSystem::PlatformTty(const std::string& name, const char* type, const char* driver) {
    const fs::path dev = FRoot / "sys/devices/platform" / (name + "-dev");
    fs::create_directories(dev);
    fs::create_directories(FRoot / "sys/bus/platform/drivers" / driver);
    fs::create_directory_symlink(FRoot / "sys/bus/platform/drivers" / driver, dev / "driver");
    fs::create_directories(FRoot / "sys/class/tty" / name);
    fs::create_directory_symlink(dev, FRoot / "sys/class/tty" / name / "device");
    if (type) Write(FRoot / "sys/class/tty" / name / "type", type);
    Node(name);
}

void TFakeSystem::BareTty(const std::string& name) {
    fs::create_directories(FRoot / "sys/class/tty" / name);
    Node(name);
}

void TFakeSystem::ById(const std::string& link, const std::string& name) {
    fs::create_directories(FRoot / "dev/serial/by-id");
    // Relative on purpose: from dev/serial/by-id, ../../ttyUSB0 ends at dev/ttyUSB0 inside the
    // private folder, not in the machine's own /dev.
    fs::create_symlink("../../" + name, FRoot / "dev/serial/by-id" / link);
}

void TFakeSystem::Unplug(const std::string& name) {
    std::error_code ec;
    fs::remove_all(FRoot / "sys/class/tty" / name, ec);
    // With no by-id folder the iterator sets ec and the loop does not run.
    for (fs::directory_iterator it(FRoot / "dev/serial/by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (fs::read_symlink(it->path(), ec).filename() == name) fs::remove(it->path(), ec);
    }
    fs::remove(FRoot / "dev" / name, ec);
}

void TFakeSystem::Node(const std::string& name) {
    std::ofstream(FRoot / "dev" / name);
}
