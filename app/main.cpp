// Kavlin: a serial link tester and terminal. One window drives one port.
#include <QApplication>
#include <QIcon>
#include <exception>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/TerminateSignal.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavlin"));
    // No application display name: Qt would append it to every window's
    // title bar text ("Kavlin v2.7 - Kavlin").
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kavlin.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("kavlin"));  // kavlin.desktop
    CloseWindowsOnTerminate();

    TKavlin* mainWindow = nullptr;
    try {
        mainWindow = TKavlin::Create(true);
    } catch (const std::exception& e) {
        // Without a port list there is no window: report and end.
        ShowError(e.what());
        return 1;
    }
    mainWindow->show();
    const int rc = QApplication::exec();
    delete mainWindow;
    return rc;
}
