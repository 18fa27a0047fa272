// The mesh: a table of 255 port slots and a list of links, guarded by one mutex.
// Callbacks run with the mutex released so they may call back into the library.
#include "portmesh/portmesh.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kNone = 255;
constexpr int kPortCount = 255;  // ids 0..254
constexpr const char* kIdentification = "PortMesh virtual ports 1.0";

struct TPort {
    bool live = false;
    std::string name;  // kept after release: a port coming back under it keeps its peers
};

// own receives every byte that peer sends.
struct TLink {
    std::uint64_t serial;  // unique for the process's life; names the link in a delivery
    std::uint8_t own;
    std::uint8_t peer;
    PortMeshCallback callback;
    std::uint32_t context;
};

struct TMesh {
    std::mutex lock;
    std::array<TPort, kPortCount> ports;
    std::vector<TLink> links;
    std::uint64_t nextSerial = 1;

    bool Live(std::uint8_t id) const { return id < kPortCount && ports[id].live; }
};

TMesh& Mesh() {
    // Never destroyed: a port may still be released by another library's exit code.
    static TMesh* mesh = new TMesh;
    return *mesh;
}

}  // namespace

extern "C" {

const char* IdentifyComDll(void) {
    return kIdentification;
}

uint8_t AddCom(const char* name) {
    TMesh& m = Mesh();
    std::lock_guard<std::mutex> guard(m.lock);
    const std::string wanted = name ? name : "";
    // A port coming back: the free id it held while others' links still point there.
    int chosen = -1;
    for (int id = 0; id < kPortCount && chosen < 0; ++id) {
        const TPort& p = m.ports[id];
        if (p.live || p.name != wanted) continue;
        if (std::any_of(m.links.begin(), m.links.end(),
                        [id](const TLink& l) { return l.peer == id; }))
            chosen = id;
    }
    for (int id = 0; id < kPortCount && chosen < 0; ++id) {
        if (!m.ports[id].live) chosen = id;
    }
    if (chosen < 0) return kNone;
    TPort& p = m.ports[chosen];
    if (p.name != wanted) {
        // Another port on this id: the links made to its last holder end.
        std::erase_if(m.links, [chosen](const TLink& l) { return l.peer == chosen; });
    }
    p.live = true;
    p.name = wanted;
    return static_cast<uint8_t>(chosen);
}

void DeleteCom(uint8_t id) {
    TMesh& m = Mesh();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.Live(id)) return;
    std::erase_if(m.links, [id](const TLink& l) { return l.own == id; });
    m.ports[id].live = false;
}

void Connect(uint8_t own, uint8_t peer, PortMeshCallback callback, uint32_t context) {
    if (!callback) return;
    TMesh& m = Mesh();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.Live(own) || !m.Live(peer)) return;
    for (TLink& l : m.links) {
        if (l.own == own && l.peer == peer) {
            l.callback = callback;
            l.context = context;
            return;
        }
    }
    m.links.push_back(TLink{m.nextSerial++, own, peer, callback, context});
}

void Disconnect(uint8_t own) {
    TMesh& m = Mesh();
    std::lock_guard<std::mutex> guard(m.lock);
    std::erase_if(m.links, [own](const TLink& l) { return l.own == own; });
}

void SendByte(uint8_t own, uint8_t b) {
    TMesh& m = Mesh();
    std::vector<std::uint64_t> targets;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (!m.Live(own)) return;
        for (const TLink& l : m.links)
            if (l.peer == own) targets.push_back(l.serial);
    }
    for (std::uint64_t serial : targets) {
        // Look the link up again: an earlier callback may have ended or changed it.
        PortMeshCallback callback = nullptr;
        std::uint32_t context = 0;
        {
            std::lock_guard<std::mutex> guard(m.lock);
            auto it = std::find_if(m.links.begin(), m.links.end(),
                                   [serial](const TLink& l) { return l.serial == serial; });
            if (it == m.links.end()) continue;
            callback = it->callback;
            context = it->context;
        }
        callback(context, own, b);
    }
}

const char* GetComName(uint32_t id) {
    const auto low = static_cast<std::uint8_t>(id & 0xFFu);
    TMesh& m = Mesh();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.Live(low) ? m.ports[low].name.c_str() : nullptr;
}

uint8_t GetComHandle(const char* name) {
    const std::string wanted = name ? name : "";
    TMesh& m = Mesh();
    std::lock_guard<std::mutex> guard(m.lock);
    for (int id = 0; id < kPortCount; ++id)
        if (m.ports[id].live && m.ports[id].name == wanted) return static_cast<uint8_t>(id);
    return kNone;
}

}  // extern "C"
