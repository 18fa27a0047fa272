// kavlin-cli list: the serial ports the window's selector lists.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "plot/LatencyTimer.h"
#include "serial/PortList.h"

// The scan finishes before anything is printed, so a failure leaves stdout empty and gives only
// the error text and status.
int RunList(bool json) {
    std::vector<TPortInfo> ports;
    try {
        ports = ListPorts("/");
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    std::printf("%s", ListOutput(ports, json, "/").c_str());
    return kExitOk;
}

// Both forms read the timers below root, so a caller can point them at another tree. Without ports
// the JSON is still an array, "[]", while the text is empty.
std::string ListOutput(const std::vector<TPortInfo>& ports, bool json, const std::string& root) {
    std::string out;
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const TPortInfo& p : ports) {
            // The facts --match chooses by; "" where not known.
            const std::string usb =
                p.VendorId.empty() && p.ProductId.empty() ? "" : p.VendorId + ":" + p.ProductId;
            // The usb value keeps its colon when just one id is known: vendor "1234" alone gives
            // "1234:".
            list.push_back({{"name", p.Name},
                            {"description", p.Description},
                            {"by_id", p.ById},
                            {"serial", p.Serial},
                            {"usb", usb},
                            {"manufacturer", p.Manufacturer},
                            {"product", p.Product},
                            {"driver", p.Driver}});
            // A USB adapter's latency timer, where its driver has one.
            if (const std::optional<int> ms = ReadLatencyTimer(p.Name, root)) {
                // The key is left out, not null, for a port without a timer.
                list.back()["latency_timer_ms"] = *ms;
            }
        }
        // Strings that are not valid UTF-8 would make dump throw; the replace handler puts a
        // substitute character there instead.
        out = list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        // A missing field goes together with its tab, so columns are not fixed: without a
        // description, the by-id path comes second.
        for (const TPortInfo& p : ports) {
            out += p.Name;
            if (!p.Description.empty()) out += "\t" + p.Description;
            if (!p.ById.empty()) out += "\t" + p.ById;
            if (const std::optional<int> ms = ReadLatencyTimer(p.Name, root)) {
                out += "\tlatency timer " + std::to_string(*ms) + " ms";
            }
            out += "\n";
        }
    }
    return out;
}
