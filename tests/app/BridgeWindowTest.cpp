// The bridge to virtual ports with the companion library present: two
// windows on their own pseudo-terminals, linked through the library.
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "WindowFixture.h"
#include "app/DropDownComboBox.h"
#include "app/Lamp.h"
#include "bridge/VirtualCom.h"
#include "support/Pty.h"

namespace {

class BridgeTest : public WindowTest {
  protected:
    // The base fixture is set up first; the folder is then in place before a test body makes its
    // first window.
    void SetUp() override {
        WindowTest::SetUp();
        SetVirtualComFolder(PORTMESH_FOLDER);
    }
};

}  // namespace

// Runs on the plain fixture, which sets no library folder, so the bridge has to stay hidden and
// silent through a whole open and close.
TEST_F(WindowTest, WithoutTheLibraryNothingOfTheBridgeShows) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    Connect(w);
    // Connect works as a toggle, so this second call closes the port again before the checks.
    Connect(w);
    EXPECT_TRUE(VirtualComGroup(w).isHidden());
    // 255 is the id of a window that has no virtual port registered.
    EXPECT_EQ(w->VirtualComState().OwnComId(), 255);
    EXPECT_EQ(VirtualComGroup(w).PeerBox->count(), 0);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(BridgeTest, PortRegistersWhileOpen) {
    TPty pty;
    TKavlin* w = MakeWindow();
    PortGroup(w).PortBox->addItem(QString::fromLatin1(pty.SlavePath()));
    // addItem appends, so the last index is the pty just added. It has to be the current entry
    // before Connect, because the virtual port is registered under the text shown here.
    PortGroup(w).PortBox->setCurrentIndex(PortGroup(w).PortBox->count() - 1);
    EXPECT_FALSE(VirtualComGroup(w).isHidden());
    EXPECT_NE(VirtualComGroup(w).title(), "Virtual COM");
    EXPECT_FALSE(VirtualComGroup(w).title().isEmpty());
    w->Port().SetPort(pty.SlavePath());
    Connect(w);
    const std::uint8_t own = w->VirtualComState().OwnComId();
    // Stops the test here on failure, since the lookups below need a registered id.
    ASSERT_NE(own, 255);
    const char* name = w->VirtualComState().Entries().GetComName(own);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(QString::fromLatin1(name), PortGroup(w).PortBox->currentText());
    OpenPeerList(w);
    // The peer list must not offer the window its own port: each listed name is turned back into
    // its handle and compared with the own id.
    for (int i = 0; i < VirtualComGroup(w).PeerBox->count(); ++i) {
        EXPECT_NE(w->VirtualComState().Entries().GetComHandle(
                      VirtualComGroup(w).PeerBox->itemText(i).toLatin1().constData()),
                  own);
    }
    // Closes the port. The old id stays in the local copy, so the table can still be asked about
    // it after OwnComId has gone back to 255.
    Connect(w);
    EXPECT_EQ(w->VirtualComState().OwnComId(), 255);
    EXPECT_EQ(w->VirtualComState().Entries().GetComName(own), nullptr);
}

TEST_F(BridgeTest, TypedKeyComesOutOfThePeersSerialPort) {
    TPty ptyA, ptyB;
    TKavlin* a = MakeWindow();
    TKavlin* b = MakeWindow(false);
    // The virtual ports take the names the port selectors show, so both
    // ports are offered there as a system port would be.
    for (auto [w, path] : {std::pair{a, ptyA.SlavePath()}, std::pair{b, ptyB.SlavePath()}}) {
        PortGroup(w).PortBox->addItem(QString::fromLatin1(path));
        PortGroup(w).PortBox->setCurrentIndex(PortGroup(w).PortBox->count() - 1);
        w->Port().SetPort(path);
    }
    Connect(a);
    Connect(b);
    // The names are read after both Connects, as an entry exists while its port is open.
    const char* nameA = a->VirtualComState().Entries().GetComName(a->VirtualComState().OwnComId());
    const char* nameB = b->VirtualComState().Entries().GetComName(b->VirtualComState().OwnComId());
    ASSERT_TRUE(nameA && nameB);
    // Each window links to the other's virtual port.
    VirtualComGroup(a).PeerBox->setEditText(QString::fromLatin1(nameB));
    // LinkVirtualCom is a toggle too: it links to the name in PeerBox, and a second call drops the
    // link. While linked, PeerBox is locked and the button reads "Disconnect".
    LinkVirtualCom(a);
    VirtualComGroup(b).PeerBox->setEditText(QString::fromLatin1(nameA));
    LinkVirtualCom(b);
    EXPECT_EQ(VirtualComGroup(a).LinkedLamp->Color(), TLamp::Lime());
    EXPECT_FALSE(VirtualComGroup(a).PeerBox->isEnabled());
    EXPECT_EQ(VirtualComGroup(a).LinkButton->text(), "Disconnect");

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    // sendEvent delivers the key straight to the output view, so the window needs neither focus
    // nor activation.
    QCoreApplication::sendEvent(Views(a).Output, &press);
    EXPECT_EQ(ptyA.Receive(1), "z");  // the typing window's own port
    EXPECT_EQ(ptyB.Receive(1), "z");  // and out of the peer's serial port
    // The peer traces the byte as incoming: 'z' is 0x7A, hence "#7A" followed by the character.
    EXPECT_EQ(b->OutputBytes(), "In:  #7A  z");
    WatchVirtualCom(a);
    EXPECT_EQ(VirtualComGroup(a).LinkButton->text(),
              "Disconnect");  // the peer still answers to its name

    LinkVirtualCom(a);  // unlink
    EXPECT_EQ(VirtualComGroup(a).LinkedLamp->Color(), TLamp::Red());
    EXPECT_TRUE(VirtualComGroup(a).PeerBox->isEnabled());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(BridgeTest, LinkSurvivesACloseAndReopenOfEitherSerialPort) {
    TPty ptyA, ptyB;
    TKavlin* a = MakeWindow();
    TKavlin* b = MakeWindow(false);
    for (auto [w, path] : {std::pair{a, ptyA.SlavePath()}, std::pair{b, ptyB.SlavePath()}}) {
        PortGroup(w).PortBox->setEditText(QString::fromLatin1(path));
        w->Port().SetPort(path);
        Connect(w);
        ASSERT_TRUE(w->Port().Connected());
    }
    // The selectors hold the pty paths as typed text, so the paths themselves serve as the peer
    // names.
    VirtualComGroup(a).PeerBox->setEditText(QString::fromLatin1(ptyB.SlavePath()));
    LinkVirtualCom(a);
    VirtualComGroup(b).PeerBox->setEditText(QString::fromLatin1(ptyA.SlavePath()));
    LinkVirtualCom(b);

    auto typeInto = [](TKavlin* w, char c) {
        // The character travels in the event's text; the key code carries nothing.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                        QString(QChar::fromLatin1(c)));
        QCoreApplication::sendEvent(Views(w).Output, &press);
    };
    // The first pass reopens a, the second b, and both directions are tried after each.
    for (TKavlin* w : {a, b}) {
        Connect(w);  // Disconnect
        Connect(w);  // Connect
        ASSERT_TRUE(w->Port().Connected());
        // A watchdog pass drops a link whose peer name is not found, so running both after the
        // reopen shows that the names are registered again.
        WatchVirtualCom(a);
        WatchVirtualCom(b);
        EXPECT_EQ(VirtualComGroup(a).LinkButton->text(), "Disconnect");
        EXPECT_EQ(VirtualComGroup(b).LinkButton->text(), "Disconnect");
        // Empties both ptys before typing. The first pass leaves b's own echo "q" unread in ptyB;
        // without this the second pass would receive "q" where "p" is expected.
        ptyA.ReceiveAvailable(std::chrono::milliseconds(20));
        ptyB.ReceiveAvailable(std::chrono::milliseconds(20));
        typeInto(a, 'p');
        EXPECT_EQ(ptyB.Receive(1), "p");  // a to b
        typeInto(b, 'q');
        EXPECT_EQ(ptyA.Receive(2), "pq");  // a's own echo of p, then b to a
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(BridgeTest, LinkToAnUnknownNameIsDroppedByTheWatchdog) {
    TKavlin* w = MakeWindow();
    VirtualComGroup(w).PeerBox->setEditText("none");
    // Linking does not check the name: the lamp turns lime at once, even for a peer that does not
    // exist, and the watchdog pass below undoes it.
    LinkVirtualCom(w);
    EXPECT_EQ(VirtualComGroup(w).LinkedLamp->Color(), TLamp::Lime());
    WatchVirtualCom(w);
    EXPECT_EQ(VirtualComGroup(w).LinkButton->text(), "Connect");
    EXPECT_EQ(VirtualComGroup(w).LinkedLamp->Color(), TLamp::Red());
}

TEST_F(BridgeTest, ByteForAClosedPortIsDroppedAndForAnOpenOneWrittenThenTraced) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    TKavlin::VirtualComReceive(0xFFFFFF, 0, 'x');  // no such window: nothing happens
    // The window exists but its port is closed. The 'x' is neither traced nor kept for later: the
    // first byte out after Connect is the "\r" below.
    TKavlin::VirtualComReceive(w->WindowId(), 0, 'x');
    EXPECT_EQ(w->OutputBytes(), "");
    Connect(w);
    // 0x10D is 0x100 + 0x0D, so a single carriage return is written and traced as "#0D".
    TKavlin::VirtualComReceive(w->WindowId(), 0, 0x10D);  // only the low 8 bits count
    EXPECT_EQ(pty.Receive(1), "\r");
    EXPECT_EQ(w->OutputBytes(), "In:  #0D  \r");
}
