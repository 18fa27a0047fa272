// The window's file transfers with a protocol (app/TransferPanel.h): the
// panel on the session, its offer row under the progress row, its choosers
// as dialogs, and its lines in the receive view.
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/Kavlin.h"
#include "app/SendBar.h"
#include "app/TransferPanel.h"
#include "app/Views.h"

void TKavlin::BuildTransfer() {
    FTransfer = new TTransferPanel(this, *FSession, *FSendBar, FFrame.Middle);
    // The offer row goes right under the progress row and the question row right under that, so
    // the second index is looked up only after the first insert. Should the progress row not be in
    // this column, indexOf gives -1 and the offer row lands at 0, the top.
    if (auto* col = qobject_cast<QVBoxLayout*>(FFrame.Middle->layout())) {
        col->insertWidget(col->indexOf(FSendBar->ProgressRow) + 1, FTransfer->OfferRow);
        col->insertWidget(col->indexOf(FTransfer->OfferRow) + 1, FTransfer->QuestionRow);
    }
    FTransfer->Say = [this](const std::string& text) {
        TimelineEvent(text, TEventClass::Notice);
        FViews->Refresh();
    };
    FTransfer->OpenPort = [this] { return AutoConnect(); };
    FTransfer->ChooseFolder = [this]() -> std::optional<TTransferPanel::TReceiveChoice> {
        const QString d = QFileDialog::getExistingDirectory(this, QStringLiteral("Receive into"));
        // A cancelled dialog gives an empty string, passed on as no choice.
        if (d.isEmpty()) return std::nullopt;
        return TTransferPanel::TReceiveChoice{QFile::encodeName(d).toStdString(), false};
    };
    FTransfer->ChooseName = [this]() -> std::optional<std::string> {
        bool ok = false;
        const QString n = QInputDialog::getText(
            this, QStringLiteral("Receive File"), QStringLiteral("XMODEM sends no name; save as:"),
            QLineEdit::Normal, QStringLiteral("received.bin"), &ok);
        // An empty name accepted with OK counts as a cancel too.
        if (!ok || n.isEmpty()) return std::nullopt;
        return QFile::encodeName(n).toStdString();
    };
    FTransfer->AskReplace = [this](const std::string& path) {
        // Closing the box without an answer counts as No, so the existing file is kept.
        return QMessageBox::question(this, QStringLiteral("Receive File"),
                                     QStringLiteral("\"%1\" exists. Replace it?")
                                         .arg(QFile::decodeName(path.c_str()))) == QMessageBox::Yes;
    };
    // The protocol is read at each click, so a later pick in the send bar counts.
    FSendBar->OnReceiveFile = [this] { FTransfer->ReceiveClick(FSendBar->Protocol()); };
    // Subscribed last, so that no session event finds the functions above unset.
    FSession->Subscribe(FTransfer);
}

bool TKavlin::TransferRunning() const {
    // A null FTransfer, as before BuildTransfer, means no transfer.
    return FTransfer != nullptr && FTransfer->Running();
}
