#include "app/VirtualComGroup.h"

#include <QPushButton>

#include "app/DropDownComboBox.h"
#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/LayoutKit.h"
#include "app/TTimer.h"
#include "app/TypedComboBox.h"

TVirtualComGroup::TVirtualComGroup(QWidget* parent, PortMeshCallback receive, std::uint32_t context)
    : QGroupBox(QStringLiteral("Virtual COM"), parent), FReceive(receive), FContext(context) {
    setObjectName(QStringLiteral("VirtualCom"));
    setFont(BoldFont());
    setFixedHeight(96);
    PeerBox = Named(new TDropDownComboBox(this), "ComboBox1");
    KeepTypedText(PeerBox);
    PeerBox->setEditText(QStringLiteral("none"));
    Place(PeerBox, 16, 24, 73, 21);
    LinkedLamp = MakeLamp(this, "Shape4", TLamp::Red(), 112, 24, 33, 25);
    LinkButton = MakeButton(this, "Button9", "Connect", 16, 56, 145, 25);
    PlainChildren(this);
    hide();

    LinkedLamp->SetCaption(QStringLiteral("Virtual COM linked"), TLamp::Lime());
    Describe(PeerBox, "Virtual COM peer",
             "The virtual port of another window to link this window's port to");

    FWatch = new TTimer(
        2000, true, [this] { Guard([this] { Watch(); }); }, this);
    connect(LinkButton, &QPushButton::clicked, this, [this] { Guard([this] { LinkClick(); }); });
    PeerBox->OnDropDown = [this] { Guard([this] { FillPeers(); }); };
}

void TVirtualComGroup::StartUp() {
    setTitle(QString::fromLatin1(FBridge.InitVirtualCom()));
    if (!title().isEmpty()) {
        show();
        FitCaption(this);
    }
    FBridge.StartUp();
}

void TVirtualComGroup::PortOpened(const std::string& port) {
    FBridge.PortOpened(!isHidden(), port);
    FillPeers();
}

void TVirtualComGroup::PortClosed() {
    FBridge.PortClosed();
    FillPeers();
}

void TVirtualComGroup::FillPeers() {
    const QString shown = PeerBox->currentText();
    PeerBox->clear();
    for (const auto& name : FBridge.PeerNames()) PeerBox->addItem(QString::fromLatin1(name));
    PeerBox->setEditText(shown);
}

void TVirtualComGroup::LinkClick() {
    if (LinkButton->text() != QStringLiteral("Connect")) {
        Unlink();
        return;
    }
    FBridge.Link(ToBytes(PeerBox->currentText()), FReceive, FContext);
    LinkedLamp->SetColor(TLamp::Lime());
    PeerBox->setEnabled(false);
    LinkButton->setText(QStringLiteral("Disconnect"));
}

void TVirtualComGroup::Unlink() {
    FBridge.Unlink();
    LinkedLamp->SetColor(TLamp::Red());
    PeerBox->setEnabled(true);
    LinkButton->setText(QStringLiteral("Connect"));
}

void TVirtualComGroup::Watch() {
    if (LinkButton->text() != QStringLiteral("Disconnect")) return;
    if (FBridge.PeerGone(ToBytes(PeerBox->currentText()))) Unlink();
}
