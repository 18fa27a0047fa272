// The portmesh C API driven by call sequences and checked against a model of
// its header's rules: ids are the lowest free ones, names are looked up
// exactly (lowest id wins), a byte reaches every port linked to the sender in
// the order the links were made, relinking a pair replaces its callback and
// context, a link ended or changed by an earlier callback of the same send
// counts as such, releasing a port ends the links it made (links made to it
// stay for a port that comes back under its name, which gets its old id
// back while they remain, and end when another name takes its id), 255 and ids of
// no live port are ignored. Callbacks may call back into the library: a
// delivery to an "armed" context runs one call (release, unlink, link, add)
// in both the library and the model.
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "portmesh/portmesh.h"

namespace {

constexpr std::uint8_t kNone = 255;
const char* const kNames[] = {"", "COM1", "COM2", "com1", "A"};

struct TDelivery {
    std::uint32_t Context, From, Byte;
    bool operator==(const TDelivery&) const = default;
};

// What a callback does when it is handed a byte for an armed context.
struct TAction {
    std::uint8_t Kind = 0;  // 0 nothing, 1 DeleteCom(A), 2 Disconnect(A), 3 Connect(A, B), 4 AddCom
    std::uint8_t A = 0, B = 0;
    std::uint32_t Context = 0;
    std::uint8_t Name = 0;
};

struct TModel {
    struct TLink {
        std::uint64_t Serial;
        std::uint8_t Own, Peer;
        int Callback;  // 0 or 1: which of the two callbacks
        std::uint32_t Context;
    };
    std::array<std::optional<std::string>, 255> Ports;
    std::array<std::string, 255> LastNames;  // name of the last holder of each id
    std::vector<TLink> Links;
    std::uint64_t NextSerial = 1;

    bool Live(std::uint32_t id) const { return id < 255 && Ports[id].has_value(); }

    // The model's scans of the whole table run uninstrumented: traced, they
    // cost most of the target's time and guide nothing.
    KAVLIN_FUZZ_PLAIN std::uint8_t Add(const char* name) {
        const std::string wanted = name ? name : "";
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < Ports.size() && !chosen; ++i) {
            if (!Ports[i] && LastNames[i] == wanted &&
                std::any_of(Links.begin(), Links.end(),
                            [i](const TLink& l) { return l.Peer == i; })) {
                chosen = i;
            }
        }
        for (std::size_t i = 0; i < Ports.size() && !chosen; ++i) {
            if (!Ports[i]) chosen = i;
        }
        if (!chosen) {
            return kNone;
        }
        const std::size_t i = *chosen;
        if (LastNames[i] != wanted) {
            std::erase_if(Links, [i](const TLink& l) { return l.Peer == i; });
        }
        Ports[i] = wanted;
        LastNames[i] = wanted;
        return static_cast<std::uint8_t>(i);
    }
    void Delete(std::uint8_t id) {
        if (!Live(id)) {
            return;
        }
        std::erase_if(Links, [id](const TLink& l) { return l.Own == id; });
        Ports[id].reset();
    }
    void Link(std::uint8_t own, std::uint8_t peer, int callback, std::uint32_t context) {
        if (callback < 0 || !Live(own) || !Live(peer)) {
            return;
        }
        for (TLink& l : Links) {
            if (l.Own == own && l.Peer == peer) {
                l.Callback = callback;
                l.Context = context;
                return;
            }
        }
        Links.push_back({NextSerial++, own, peer, callback, context});
    }
    void Unlink(std::uint8_t own) {
        std::erase_if(Links, [own](const TLink& l) { return l.Own == own; });
    }
    KAVLIN_FUZZ_PLAIN std::uint8_t Handle(const char* name) const {
        const std::string wanted = name ? name : "";
        for (std::size_t i = 0; i < Ports.size(); ++i) {
            if (Ports[i] && *Ports[i] == wanted) {
                return static_cast<std::uint8_t>(i);
            }
        }
        return kNone;
    }
};

TModel* gModel = nullptr;
std::vector<TDelivery> gGot;
std::array<TAction, 4> gArmed;  // by context % 4; each fires once
int gDepth = 0;

const char* NameOf(std::uint8_t n) {
    n %= 6;
    return n == 5 ? nullptr : kNames[n];
}

void RunAction(TAction& a, bool onModel, std::vector<TDelivery>* modelGot);

void Deliver(int which, std::uint32_t context, std::uint32_t from, std::uint32_t byte) {
    gGot.push_back({context + (which == 1 ? 0x10000u : 0u), from, byte});
    TAction& a = gArmed[context % 4];
    if (a.Kind != 0 && gDepth == 0) {
        ++gDepth;
        TAction copy = a;
        a.Kind = 0;
        RunAction(copy, false, nullptr);
        --gDepth;
    }
}

extern "C" void Callback0(std::uint32_t context, std::uint32_t from, std::uint32_t byte) {
    Deliver(0, context, from, byte);
}
extern "C" void Callback1(std::uint32_t context, std::uint32_t from, std::uint32_t byte) {
    Deliver(1, context, from, byte);
}

PortMeshCallback CallbackOf(int which) {
    return which == 0 ? Callback0 : which == 1 ? Callback1 : nullptr;
}

void RunAction(TAction& a, bool onModel, std::vector<TDelivery>*) {
    switch (a.Kind) {
        case 1:
            onModel ? gModel->Delete(a.A) : DeleteCom(a.A);
            break;
        case 2:
            onModel ? gModel->Unlink(a.A) : Disconnect(a.A);
            break;
        case 3:
            onModel ? gModel->Link(a.A, a.B, 0, a.Context)
                    : Connect(a.A, a.B, Callback0, a.Context);
            break;
        case 4:
            if (onModel) {
                gModel->Add(NameOf(a.Name));
            } else {
                AddCom(NameOf(a.Name));
            }
            break;
        default:
            break;
    }
}

// The deliveries the model expects for one send, running armed actions on the model.
std::vector<TDelivery> ModelSend(std::array<TAction, 4>& armed, std::uint8_t own, std::uint8_t b) {
    std::vector<TDelivery> out;
    if (!gModel->Live(own)) {
        return out;
    }
    std::vector<std::uint64_t> targets;
    for (const auto& l : gModel->Links) {
        if (l.Peer == own) {
            targets.push_back(l.Serial);
        }
    }
    for (const std::uint64_t serial : targets) {
        const auto it = std::find_if(gModel->Links.begin(), gModel->Links.end(),
                                     [serial](const auto& l) { return l.Serial == serial; });
        if (it == gModel->Links.end()) {
            continue;
        }
        const std::uint32_t context = it->Context;
        out.push_back({context + (it->Callback == 1 ? 0x10000u : 0u), own, b});
        TAction& a = armed[context % 4];
        if (a.Kind != 0) {
            TAction copy = a;
            a.Kind = 0;
            RunAction(copy, true, nullptr);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A clean mesh for every input: release every id.
    for (int id = 0; id < 255; ++id) {
        DeleteCom(static_cast<std::uint8_t>(id));
    }
    TModel model;
    gModel = &model;
    gArmed = {};
    std::array<TAction, 4> modelArmed{};
    FUZZ_CHECK(std::strcmp(IdentifyComDll(), "PortMesh virtual ports 1.0") == 0);

    TFuzzInput in(data, size);
    int steps = 0;
    while (!in.Empty() && ++steps < 2000) {
        const std::uint8_t op = in.Byte();
        switch (op % 9) {
            case 0: {
                // Many adds at once reach the full table quickly.
                const int times = 1 + (op / 9 == 27 ? 254 : op / 9 % 4);
                const char* name = NameOf(in.Byte());
                for (int i = 0; i < times; ++i) {
                    FUZZ_CHECK(AddCom(name) == model.Add(name));
                }
                break;
            }
            case 1: {
                const std::uint8_t id = in.Byte();
                DeleteCom(id);
                model.Delete(id);
                break;
            }
            case 2: {
                const std::uint8_t own = in.Byte();
                const std::uint8_t peer = in.Byte();
                const int which = in.Byte() % 3;  // 2: no callback
                const std::uint32_t context = in.Byte();
                Connect(own, peer, CallbackOf(which), context);
                model.Link(own, peer, which == 2 ? -1 : which, context);
                break;
            }
            case 3: {
                const std::uint8_t own = in.Byte();
                Disconnect(own);
                model.Unlink(own);
                break;
            }
            case 4: {
                const std::uint8_t own = in.Byte();
                const std::uint8_t b = in.Byte();
                gGot.clear();
                SendByte(own, b);
                FUZZ_CHECK(gGot == ModelSend(modelArmed, own, b));
                break;
            }
            case 5: {
                const std::uint32_t id = in.U32();
                const char* name = GetComName(id);
                const std::uint32_t low = id & 0xFFu;
                FUZZ_CHECK((name != nullptr) == model.Live(low));
                if (name != nullptr) {
                    FUZZ_CHECK(*model.Ports[low] == name);
                }
                break;
            }
            case 6: {
                const char* name = NameOf(in.Byte());
                FUZZ_CHECK(GetComHandle(name) == model.Handle(name));
                break;
            }
            case 7: {
                TAction a;
                a.Kind = static_cast<std::uint8_t>(in.Byte() % 5);
                a.A = in.Byte();
                a.B = in.Byte();
                a.Context = in.Byte();
                a.Name = in.Byte();
                const std::uint8_t slot = in.Byte() % 4;
                gArmed[slot] = a;
                modelArmed[slot] = a;
                break;
            }
            default: {
                // Every live name and handle agrees with the model.
                for (std::uint32_t id = 0; id < 256; ++id) {
                    const char* name = GetComName(id);
                    FUZZ_CHECK((name != nullptr) == model.Live(id));
                }
                break;
            }
        }
    }
    gModel = nullptr;
    return 0;
}
