// kavlin-cli list: the serial ports the window's selector lists.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "serial/PortList.h"

int RunList(bool json) {
    std::vector<TPortInfo> ports;
    try {
        ports = ListPorts("/");
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const TPortInfo& p : ports) {
            // The facts --match chooses by; "" where not known.
            const std::string usb =
                p.VendorId.empty() && p.ProductId.empty() ? "" : p.VendorId + ":" + p.ProductId;
            list.push_back({{"name", p.Name},
                            {"description", p.Description},
                            {"by_id", p.ById},
                            {"serial", p.Serial},
                            {"usb", usb},
                            {"manufacturer", p.Manufacturer},
                            {"product", p.Product},
                            {"driver", p.Driver}});
        }
        std::printf("%s\n",
                    list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        for (const TPortInfo& p : ports) {
            std::printf("%s", p.Name.c_str());
            if (!p.Description.empty()) std::printf("\t%s", p.Description.c_str());
            if (!p.ById.empty()) std::printf("\t%s", p.ById.c_str());
            std::printf("\n");
        }
    }
    return kExitOk;
}
