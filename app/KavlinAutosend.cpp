// The autosend panel: loading a script, start/stop, one engine step per
// tick of Timer4, and keeping the list's selection in step with the engine.
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

#include "app/Kavlin.h"
#include "app/ScriptListModel.h"
#include "app/TTimer.h"
#include "autosend/ScriptFile.h"

// Feeds the autosend engine from the window's controls and copies its state back to them.
// FAutosend owns the script lines, the selected line and the running flag; Timer4, Button15 and
// ListBox1 only mirror these. Whatever changes the engine must therefore be followed by
// SyncListSelection or SyncAutosendState, or both.
void TKavlin::Button14Click() {
    const std::optional<std::string> path = ChooseFile ? ChooseFile() : std::nullopt;
    if (!path) return;
    std::vector<std::string> lines = LoadScriptFile(*path);  // throws: the list stays as it was
    FAutosend->SetLines(std::move(lines));
    // The model reloads first, because the sync looks up the engine's selected row in it.
    FScriptModel->Reload();
    SyncListSelection();
}

void TKavlin::Button15Click() {
    if (Timer4->Enabled()) {
        FAutosend->Stop();
        SyncAutosendState();
        return;
    }
    if (!AutoConnect()) return;
    // With no line selected, a non-empty script starts at its first line; an existing selection is
    // kept, so sending resumes there.
    if (FAutosend->Selected() < 0 && !FAutosend->Lines().empty()) {
        FAutosend->Select(0);
        SyncListSelection();
    }
    // With no mode checked, Timer4 keeps the interval it had.
    if (RadioButton1->isChecked()) {
        const auto interval =
            TAutosendEngine::ParseIntervalSeconds(ToBytes(Edit5->text()), LocaleDecimalPoint());
        Timer4->SetInterval(interval.Ms);
        Edit5->setText(QString::fromLatin1(interval.Text));
    } else if (RadioButton2->isChecked()) {
        Timer4->SetInterval(100);
    } else if (RadioButton3->isChecked()) {
        Timer4->SetInterval(TAutosendEngine::WaitIntervalMs(ToBytes(Edit8->text())));
    }
    FAutosend->Start();
    SyncAutosendState();
}

TAutosendControls TKavlin::AutosendControls() const {
    TAutosendControls c;
    // Read anew at each tick, so edits made while running reach the next step.
    c.Mode = RadioButton1->isChecked()   ? TAutosendMode::Interval
             : RadioButton2->isChecked() ? TAutosendMode::Autotiming
             : RadioButton3->isChecked() ? TAutosendMode::Wait
                                         : TAutosendMode::None;
    c.FileLineEnd = ToBytes(ComboBox6->currentText());
    c.Question = ToBytes(Edit6->text());
    c.QuestionLineEnd = ToBytes(ComboBox7->currentText());
    c.Answer = ToBytes(Edit7->text());
    c.AnswerLineEnd = ToBytes(ComboBox8->currentText());
    c.RetryAnswer = ToBytes(Edit10->text());
    c.RetryLineEnd = ToBytes(ComboBox9->currentText());
    c.RetryCount = ToBytes(Edit9->text());
    return c;
}

void TKavlin::Timer4Timer() {
    // The engine may stop itself or raise a write error; the timer, the
    // button and the list follow it either way.
    struct TSync {
        // The destructor also runs when Step throws, before the error leaves this method. Neither
        // sync may throw there: that would end the program.
        TKavlin* W;
        ~TSync() {
            W->SyncListSelection();
            W->SyncAutosendState();
        }
    } sync{this};
    // One reading serves both values; two could straddle 10:59 and 11:00 and give 10:00.
    const QTime now = QTime::currentTime();
    FAutosend->Step(AutosendControls(), now.hour(), now.minute());
}

void TKavlin::SyncAutosendState() {
    // Button15Click takes Timer4's enabled state as "running", so the two must agree.
    Timer4->SetEnabled(FAutosend->Running());
    SyncAnswerTap();
    Button15->setText(FAutosend->Running() ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void TKavlin::SyncListSelection() {
    FSyncingSelection = true;
    const int sel = FAutosend->Selected();
    if (sel < 0) {
        ListBox1->selectionModel()->clearSelection();
        // clearSelection leaves the current index in place, so it is reset separately.
        ListBox1->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        const QModelIndex i = FScriptModel->index(sel, 0);
        ListBox1->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        ListBox1->scrollTo(i);
    }
    FSyncingSelection = false;
}
