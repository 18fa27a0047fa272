// The bridge to the virtual-port library: its eight entry points, bound by
// absolute path, and the per-window link state and steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portmesh/portmesh.h"

// Entry points of the library; each is bound or null.
struct TVirtualComEntries {
    const char* (*IdentifyComDll)() = nullptr;
    void (*SendByte)(std::uint8_t, std::uint8_t) = nullptr;
    std::uint8_t (*AddCom)(const char*) = nullptr;
    void (*DeleteCom)(std::uint8_t) = nullptr;
    void (*Connect)(std::uint8_t, std::uint8_t, PortMeshCallback, std::uint32_t) = nullptr;
    void (*Disconnect)(std::uint8_t) = nullptr;
    const char* (*GetComName)(std::uint32_t) = nullptr;
    std::uint8_t (*GetComHandle)(const char*) = nullptr;
    bool AllBound() const;
};

// File name of the library and the folder it is looked for in (the
// program's own folder unless a test sets another).
inline constexpr const char* kVirtualComLibrary = "libportmesh.so";
void SetVirtualComFolder(const std::string& folder);  // "" restores the program's folder
std::string VirtualComFolder();  // the folder set, else the executable's own ("" if unknown)

// Loads the library by absolute path (folder + file name) once per process and
// binds the exports in order; missing ones stay null. A folder that is empty or
// not absolute, or holds no library, binds nothing. The library is never unloaded.
TVirtualComEntries BindVirtualCom();

// One window's side of the bridge.
class TVirtualCom {
  public:
    // InitVirtualCom: binds the entries; returns the identification text, ""
    // when the library or an export is missing or the text is null/empty.
    std::string InitVirtualCom();
    // Start-up step: the ids become 255.
    void StartUp();

    // Port-opened step: own id 255, then AddCom(portName) when available;
    // while linked, the new own port is linked to the stored peer again (the
    // linked state outlives a close and reopen of the serial port).
    void PortOpened(bool available, const std::string& portName);
    // Port-closed step: DeleteCom when registered; own id 255.
    void PortClosed();
    // Peer list: GetComName for 0..255 but the own id; non-empty names in order.
    std::vector<std::string> PeerNames() const;

    // Link to the peer named, delivering to callback with context.
    void Link(const std::string& peerName, PortMeshCallback callback, std::uint32_t context);
    void Unlink();
    // Watchdog: true when the link must end (name of the peer handle differs
    // from peerText, case counting). Call only while linked.
    bool PeerGone(const std::string& peerText) const;
    // Typing step: SendByte(own, b) when bound and a peer handle is set.
    void Typed(unsigned char b);

    std::uint8_t OwnComId() const { return FOwnComId; }
    std::uint8_t PeerHandle() const { return FPeerHandle; }
    const TVirtualComEntries& Entries() const { return FEntries; }
    void SetEntries(const TVirtualComEntries& e) { FEntries = e; }  // for tests

  private:
    TVirtualComEntries FEntries;
    std::uint8_t FOwnComId = 0;
    std::uint8_t FPeerHandle = 0;
    // Delivery of the current link, kept to link a reopened port again.
    PortMeshCallback FCallback = nullptr;
    std::uint32_t FContext = 0;
};
