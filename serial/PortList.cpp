#include "serial/PortList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "serial/ComError.h"
#include "serial/ComSettings.h"

namespace fs = std::filesystem;

namespace {

// root + "/" + rel without a doubled slash ("/" + "sys" is "/sys").
std::string Under(const std::string& root, const std::string& rel) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + rel;
}

// First line of a small sysfs file, or "".
std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// A ttyS entry exists for every UART slot the kernel reserves; "type" 0
// (PORT_UNKNOWN) means no chip answers behind it.
bool UartPresent(const std::string& entryDir) {
    std::ifstream in(entryDir + "/type");
    long type = 0;
    if (!(in >> type)) return false;
    return type != 0;
}

// Kinds of tty that have no "device" link but are serial links all the same.
bool SerialWithoutDevice(const std::string& name) {
    return name.rfind("rfcomm", 0) == 0;
}

// The USB device a tty hangs off, found by walking up from its device
// folder (fields left empty when it is not on USB), and the device's driver.
void ReadFacts(const fs::path& deviceLink, TPortInfo& p) {
    std::error_code ec;
    const fs::path driver = fs::read_symlink(deviceLink / "driver", ec);
    if (!ec) p.Driver = driver.filename().string();
    fs::path dir = fs::canonical(deviceLink, ec);
    if (ec) return;
    // Up to the top of the device tree (/sys/devices), no further.
    for (int depth = 0; depth < 8 && dir.has_relative_path() && dir.filename() != "devices";
         ++depth, dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec)) continue;
        p.VendorId = ReadLine(dir / "idVendor");
        p.ProductId = ReadLine(dir / "idProduct");
        p.Product = ReadLine(dir / "product");
        p.Manufacturer = ReadLine(dir / "manufacturer");
        p.Serial = ReadLine(dir / "serial");
        return;
    }
}

// What identifies the device: "product (manufacturer, serial)" of its USB
// device, else its driver's name.
std::string Describe(const TPortInfo& p) {
    if (p.VendorId.empty() && p.ProductId.empty()) return p.Driver;
    std::string product = p.Product.empty() ? p.VendorId + ":" + p.ProductId : p.Product;
    std::string detail;
    for (const std::string* v : {&p.Manufacturer, &p.Serial}) {
        if (v->empty()) continue;
        if (!detail.empty()) detail += ", ";
        detail += *v;
    }
    if (detail.empty()) return product;
    return product + " (" + detail + ")";
}

// Device name (without /dev/) -> first by-id link to it, as a /dev path.
std::map<std::string, std::string> ByIdLinks(const std::string& root) {
    std::map<std::string, std::string> links;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(Under(root, "dev/serial/by-id"), ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const fs::path target = fs::read_symlink(Under(root, "dev/serial/by-id/" + n), ec);
        if (ec) continue;
        links.emplace(target.filename().string(), "/dev/serial/by-id/" + n);
    }
    return links;
}

}  // namespace

std::vector<TPortInfo> ListPorts(const std::string& root) {
    const std::string base = Under(root, "sys/class/tty");
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(base.c_str()), &closedir);
    if (!dir) throw EComPort(ComMsg::Registry, errno);

    const std::map<std::string, std::string> byId = ByIdLinks(root);
    std::vector<TPortInfo> ports;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir.get());
        if (e == nullptr) {
            if (errno != 0) throw EComPort(ComMsg::Registry, errno);
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string entryDir = base;
        entryDir.append("/").append(name);
        struct stat st {};
        // Virtual consoles, pseudo-terminals and the like have no device behind them.
        const bool hasDevice = lstat((entryDir + "/device").c_str(), &st) == 0;
        if (!hasDevice && !SerialWithoutDevice(name)) continue;
        if (name.rfind("ttyS", 0) == 0 && !UartPresent(entryDir)) continue;
        TPortInfo p;
        p.Name = "/dev/" + name;
        if (hasDevice) {
            ReadFacts(fs::path(entryDir) / "device", p);
            p.Description = Describe(p);
        }
        if (auto it = byId.find(name); it != byId.end()) p.ById = it->second;
        ports.push_back(std::move(p));
    }
    std::sort(ports.begin(), ports.end(), [](const TPortInfo& a, const TPortInfo& b) {
        const int c = CompareTextNoCase(a.Name, b.Name);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return ports;
}

std::string PortChoiceValue(const TPortInfo& port) {
    if (!port.ById.empty()) return port.ById;
    return port.Name.rfind("/dev/", 0) == 0 ? port.Name.substr(5) : port.Name;
}

std::string PortListLine(const TPortInfo& port) {
    std::string line = port.Name.rfind("/dev/", 0) == 0 ? port.Name.substr(5) : port.Name;
    if (!port.Description.empty()) line += " \xE2\x80\x94 " + port.Description;
    return line;
}

std::vector<std::string> SystemPortNames(const std::string& sysroot) {
    std::vector<std::string> names;
    for (const TPortInfo& p : ListPorts(sysroot.empty() ? "/" : sysroot)) {
        names.push_back(p.Name.substr(5));
    }
    return names;
}
