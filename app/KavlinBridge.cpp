// The bridge to virtual ports: the peer list, link and unlink, the watchdog
// and the bytes the library delivers.
#include <QApplication>
#include <QComboBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include "app/DropDownComboBox.h"
#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "terminal/LineEnd.h"

void TKavlin::ComboBox1DropDown() {
    const QString shown = ComboBox1->currentText();
    ComboBox1->clear();
    for (const auto& name : FVirtualCom.PeerNames()) ComboBox1->addItem(QString::fromLatin1(name));
    ComboBox1->setEditText(shown);
}

void TKavlin::Button9Click() {
    if (Button9->text() != QStringLiteral("Connect")) {
        Unlink();
        return;
    }
    FVirtualCom.Link(ToBytes(ComboBox1->currentText()), &TKavlin::VirtualComReceive, FWindowId);
    Shape4->SetColor(TLamp::Lime());
    ComboBox1->setEnabled(false);
    Button9->setText(QStringLiteral("Disconnect"));
}

void TKavlin::Unlink() {
    FVirtualCom.Unlink();
    Shape4->SetColor(TLamp::Red());
    ComboBox1->setEnabled(true);
    Button9->setText(QStringLiteral("Connect"));
}

void TKavlin::Timer2Timer() {
    if (Button9->text() != QStringLiteral("Disconnect")) return;
    if (FVirtualCom.PeerGone(ToBytes(ComboBox1->currentText()))) Unlink();
}

void TKavlin::VirtualComReceive(std::uint32_t context, std::uint32_t, std::uint32_t byte) {
    const auto b = static_cast<unsigned char>(byte & 0xFF);
    auto receive = [context, b] {
        TKavlin* w = WindowForContext(context);
        if (!w) return;  // the window is gone
        Guard([w, b] {
            if (!w->FSession->Connected()) return;
            w->PortWrite(std::string(1, static_cast<char>(b)), false,
                         [w, b] { w->AppendOutputLine(ByteTraceLine("In:  #", b)); });
        });
    };
    // The receive steps run on the UI thread; a delivery from another thread
    // is handed over.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        receive();
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), receive, Qt::QueuedConnection);
    }
}
