// The window's comforts: the View menu's ANSI colours and zoom, and
// profiles (another settings file per set-up, named in the title). The
// models (the receive view's colours, the settings file) hold the logic;
// this is glue.
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/TransferPanel.h"
#include "app/ViewMenu.h"
#include "app/Views.h"
#include "settings/ProgramPath.h"
#include "terminal/InputView.h"

namespace {

// The font heights the zoom steps through (pixels); 11 is the normal size.
constexpr int kZoomSizes[] = {6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 18,
                              20, 22, 24, 28, 32, 36, 40, 48, 56, 64, 72};

int ZoomedSize(int now, int step) {
    if (step == 0) return TInputView::kDefaultFontPixels;
    if (step > 0) {
        const auto* next = std::upper_bound(std::begin(kZoomSizes), std::end(kZoomSizes), now);
        return next == std::end(kZoomSizes) ? now : *next;
    }
    const auto* at = std::lower_bound(std::begin(kZoomSizes), std::end(kZoomSizes), now);
    return at == std::begin(kZoomSizes) ? now : *(at - 1);
}

// Two paths of one file (either may not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec1;
    std::error_code ec2;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ec1);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a == b;
    return pa == pb;
}

}  // namespace

void TKavlin::ConnectComfortHandlers() {
    FViewMenu->OnAnsiColors = [this](bool on) {
        FRxView.SetAnsiColors(on);
        FViews->Refresh();
    };
    FViewMenu->OnZoom = [this](int step) { ViewZoom(step); };
    FViewMenu->OnSaveProfileAs = [this] { SaveProfileAs(); };
    FViewMenu->OnOpenProfile = [this] { OpenProfile(); };
    ChooseProfile = [this](bool save) -> std::optional<std::string> {
        QFileDialog dialog(
            this, save ? QStringLiteral("Save profile as") : QStringLiteral("Open profile"));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Settings files (*.ini)"), QStringLiteral("All files (*)")});
        dialog.setDefaultSuffix(QStringLiteral("ini"));
        const QFileInfo current(QFile::decodeName(SettingsFile().c_str()));
        dialog.setDirectory(current.absolutePath());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    };
}

void TKavlin::ViewZoom(int step) {
    FViews->SetFontPixelSize(ZoomedSize(FViews->FontPixelSize(), step));
}

void TKavlin::SetSettingsFile(const std::string& path) {
    FSettingsPath = path;
    ShowTitle();
}

std::string TKavlin::SettingsFile() const {
    return FSettingsPath.empty() ? SettingsFilePath() : FSettingsPath;
}

bool TKavlin::UsesProfile() const {
    return !FSettingsPath.empty() && !SameFile(FSettingsPath, SettingsFilePath());
}

void TKavlin::ShowTitle() {
    QString title = FMainWindow ? QStringLiteral("Kavlin v2.7") : QStringLiteral("Kavlin - Slave");
    if (UsesProfile()) {
        title += QStringLiteral(" \u2014 ") +
                 QFileInfo(QFile::decodeName(FSettingsPath.c_str())).fileName();
    }
    setWindowTitle(title);
}

void TKavlin::SaveProfileAs() {
    const std::optional<std::string> path = ChooseProfile ? ChooseProfile(true) : std::nullopt;
    if (!path) return;
    std::string kept = std::exchange(FSettingsPath, *path);
    try {
        SaveConfig();
    } catch (const std::exception& e) {
        FSettingsPath = std::move(kept);
        // Which file, and why, as when a close cannot save.
        throw std::runtime_error(SaveFailedText(e.what(), *path, SettingsWriteProblem(*path)));
    }
    ShowTitle();
}

void TKavlin::OpenProfile() {
    const std::optional<std::string> path = ChooseProfile ? ChooseProfile(false) : std::nullopt;
    if (!path) return;
    // As at a close: a transfer is told, the port closes, the settings are kept.
    if (TransferRunning()) FTransfer->Cancel();
    FSession->Close();
    SaveConfig();
    FSettingsPath = *path;
    ShowTitle();
    LoadConfig();
}
