// Kavlin: a serial link tester and terminal. One window drives one port.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/TerminateSignal.h"
#include "settings/ProgramPath.h"

#ifndef KAVLIN_VERSION
#define KAVLIN_VERSION "2.7"
#endif

int main(int argc, char** argv) {
    // The command line first: --help and --version need no display.
    const TWindowArgs args = ParseWindowArgs(std::vector<std::string>(argv + 1, argv + argc));
    switch (args.Action) {
        case TWindowArgs::TAction::Help:
            std::fputs(WindowHelpText().c_str(), stdout);
            std::fputs((SettingsFileHelpLine() + "\n").c_str(), stdout);
            return 0;
        case TWindowArgs::TAction::Version:
            std::fputs("kavlin " KAVLIN_VERSION "\n", stdout);
            return 0;
        case TWindowArgs::TAction::Error:
            std::fprintf(stderr, "kavlin: %s\nTry 'kavlin --help' for more information.\n",
                         args.Message.c_str());
            return kUsageExitCode;
        case TWindowArgs::TAction::Run:
            break;
    }

    // Qt sees only its own options.
    std::vector<char*> qtArgv{argv[0]};
    for (const std::string& a : args.Qt) qtArgv.push_back(const_cast<char*>(a.c_str()));
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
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
    if (!args.Settings.empty()) {
        // A profile; made absolute, so its name means the same file whatever
        // the program does later.
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::absolute(args.Settings, ec);
        mainWindow->SetSettingsFile(ec ? args.Settings : file.string());
    }
    mainWindow->SetStartChoice(args.Port, args.BaudRate, args.CustomBaudRate);
    mainWindow->show();
    const int rc = QApplication::exec();
    delete mainWindow;
    return rc;
}
