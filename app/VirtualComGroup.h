// The Virtual COM group ("VirtualCom"), shown when the bridge library is
// there: its caption is the library's name for this window's virtual port;
// the box lists the virtual ports of other windows (read again each time the
// list opens), "Connect" links this window's port to the one named, the lamp
// shows the link, and a watch every 2 s unlinks when the peer went away.
//
// The group owns its widgets, the watch timer and the bridge model
// (TVirtualCom). The window tells it when its port opens and closes and what
// the user types, and receives the linked port's bytes through the callback
// and context it hands in.
#pragma once

#include <QGroupBox>
#include <cstdint>
#include <string>

#include "bridge/VirtualCom.h"

class QPushButton;
class TDropDownComboBox;
class TLamp;
class TTimer;

class TVirtualComGroup : public QGroupBox {
  public:
    TVirtualComGroup(QWidget* parent, PortMeshCallback receive, std::uint32_t context);

    TVirtualCom& Bridge() { return FBridge; }

    // The show step: the library is loaded; with it the group shows.
    void StartUp();
    // The window's port opened (under its own name) or closed.
    void PortOpened(const std::string& port);
    void PortClosed();
    void Typed(unsigned char b) { FBridge.Typed(b); }

    void FillPeers();  // the peers' names into the box, the typed text kept
    void LinkClick();  // "Connect" / "Disconnect"
    void Watch();      // the watch tick: a gone peer unlinks

    // Controls (object names in brackets).
    TDropDownComboBox* PeerBox = nullptr;  // (ComboBox1)
    TLamp* LinkedLamp = nullptr;           // (Shape4)
    QPushButton* LinkButton = nullptr;     // "Connect" / "Disconnect" (Button9)

  private:
    void Unlink();
    TVirtualCom FBridge;
    PortMeshCallback FReceive;
    std::uint32_t FContext;
    TTimer* FWatch = nullptr;  // (Timer2)
};
