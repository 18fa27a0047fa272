/*
 * Binds a shared library's exports at run time and keeps one window's link to a peer port as two
 * ids, 255 meaning none. InitVirtualCom fills the entry table; the later steps test the pointer
 * they call, so an export that was not bound makes its call drop out. Closing the port clears just
 * the own id, while the peer, callback and context stay, which lets PortOpened restore the link.
 * The folder override and the loaded libraries are shared by the whole process under one mutex.
 */
#include "bridge/VirtualCom.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "settings/ProgramPath.h"

namespace {

constexpr std::uint8_t kNone = 255;

// A function-local static is built on first use, so the lock exists whatever the order of static
// initialisation.
std::mutex& BindLock() {
    static std::mutex lock;
    return lock;
}

// Folder set by SetVirtualComFolder; "" means the program's own folder.
std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

// Libraries loaded so far, by absolute path. Never unloaded.
std::map<std::string, void*>& LoadedLibraries() {
    static std::map<std::string, void*> loaded;
    return loaded;
}

// F is deduced from the field, so the export is cast to that signature unchecked; a name not found
// leaves null.
template <typename F>
void Bind(void* library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

bool TVirtualComEntries::AllBound() const {
    return IdentifyComDll && SendByte && AddCom && DeleteCom && Connect && Disconnect &&
           GetComName && GetComHandle;
}

void SetVirtualComFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(BindLock());
    FolderOverride() = folder;
}

std::string VirtualComFolder() {
    {
        std::lock_guard<std::mutex> guard(BindLock());
        if (!FolderOverride().empty()) return FolderOverride();
    }
    return ProgramFolder();
}

TVirtualComEntries BindVirtualCom() {
    TVirtualComEntries entries;
    // Must come before the guard below: VirtualComFolder takes the same non-recursive mutex and
    // would deadlock under it.
    const std::string folder = VirtualComFolder();
    if (folder.empty() || folder.front() != '/') return entries;  // only ever an absolute path
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += kVirtualComLibrary;

    void* library = nullptr;
    {
        std::lock_guard<std::mutex> guard(BindLock());
        auto& loaded = LoadedLibraries();
        auto it = loaded.find(path);
        if (it != loaded.end()) {
            library = it->second;
        } else {
            // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
            library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library) loaded.emplace(path, library);  // a missing one may appear later
        }
    }
    if (!library) return entries;

    Bind(library, "IdentifyComDll", entries.IdentifyComDll);
    Bind(library, "SendByte", entries.SendByte);
    Bind(library, "AddCom", entries.AddCom);
    Bind(library, "DeleteCom", entries.DeleteCom);
    Bind(library, "Connect", entries.Connect);
    Bind(library, "Disconnect", entries.Disconnect);
    Bind(library, "GetComName", entries.GetComName);
    Bind(library, "GetComHandle", entries.GetComHandle);
    return entries;
}

std::string TVirtualCom::InitVirtualCom() {
    FEntries = BindVirtualCom();
    // Entries that were bound stay in FEntries even when "" is returned.
    if (!FEntries.AllBound()) return "";
    const char* text = FEntries.IdentifyComDll();
    return text ? text : "";
}

void TVirtualCom::StartUp() {
    FOwnComId = kNone;
    FPeerHandle = kNone;
}

void TVirtualCom::PortOpened(bool available, const std::string& portName) {
    FOwnComId = kNone;
    if (available && FEntries.AddCom) FOwnComId = FEntries.AddCom(portName.c_str());
    // Before StartUp the peer handle is 0, not 255; the callback test then prevents a link to id
    // 0.
    if (FOwnComId != kNone && FPeerHandle != kNone && FCallback && FEntries.Connect) {
        FEntries.Connect(FOwnComId, FPeerHandle, FCallback, FContext);
    }
}

void TVirtualCom::PortClosed() {
    if (FOwnComId != kNone && FEntries.DeleteCom) FEntries.DeleteCom(FOwnComId);
    FOwnComId = kNone;
}

std::vector<std::string> TVirtualCom::PeerNames() const {
    std::vector<std::string> names;
    if (!FEntries.GetComName) return names;
    // The counter is wider than the ids: an 8-bit one would wrap from 255 to 0 and never end.
    for (std::uint32_t id = 0; id <= 255; ++id) {
        if (id == FOwnComId) continue;
        const char* name = FEntries.GetComName(id);
        if (name && *name) names.emplace_back(name);  // copied at once; the library owns it
    }
    return names;
}

void TVirtualCom::Link(const std::string& peerName, PortMeshCallback callback,
                       std::uint32_t context) {
    FPeerHandle = FEntries.GetComHandle ? FEntries.GetComHandle(peerName.c_str()) : kNone;
    FCallback = callback;
    FContext = context;
    if (FEntries.Connect) FEntries.Connect(FOwnComId, FPeerHandle, callback, context);
}

void TVirtualCom::Unlink() {
    if (FEntries.Disconnect) FEntries.Disconnect(FOwnComId);
    FPeerHandle = kNone;
    // FContext keeps its old value; PortOpened reads it only with a non-null callback, and Link
    // sets both.
    FCallback = nullptr;
}

bool TVirtualCom::PeerGone(const std::string& peerText) const {
    // A null name counts as "", so a vanished peer differs from a peerText such as "COM5" and the
    // result is true.
    const char* name = FEntries.GetComName ? FEntries.GetComName(FPeerHandle) : nullptr;
    return (name ? std::string(name) : std::string()) != peerText;
}

void TVirtualCom::Typed(unsigned char b) {
    if (FEntries.SendByte && FPeerHandle != kNone) FEntries.SendByte(FOwnComId, b);
}
