// Kavlin: a serial link tester and terminal. One window drives one port.
#include <QApplication>
#include <exception>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavlin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavlin"));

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
