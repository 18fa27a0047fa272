// A fake system tree for port-list tests: sysfs tty entries, USB device
// folders, /dev nodes and udev's by-id links under a private folder, handed
// to ListPorts / TPortWatcher / the window as their root.
#pragma once

#include <filesystem>
#include <string>

class TFakeSystem {
  public:
    TFakeSystem();  // an empty tree (sys/class/tty and dev exist)
    ~TFakeSystem();
    TFakeSystem(const TFakeSystem&) = delete;
    TFakeSystem& operator=(const TFakeSystem&) = delete;

    const std::filesystem::path& Root() const { return FRoot; }

    // A tty below a USB device with the given identity (an empty text: no such file).
    void UsbTty(const std::string& name, const std::string& usbDir, const std::string& product,
                const std::string& maker, const std::string& serial);
    // A tty on a platform device with a driver (a UART); type null: no "type" file.
    void PlatformTty(const std::string& name, const char* type, const char* driver);
    // A tty without hardware behind it (a virtual console, a Bluetooth link).
    void BareTty(const std::string& name);
    // udev's stable link /dev/serial/by-id/<link> to /dev/<name>.
    void ById(const std::string& link, const std::string& name);
    // The device goes as on unplugging: kernel entry, by-id links, then the node.
    void Unplug(const std::string& name);

  private:
    void Node(const std::string& name);
    std::filesystem::path FRoot;
};
