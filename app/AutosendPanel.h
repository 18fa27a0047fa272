// The Autosend panel ("Panel6", shown with "Autosend"): a script of lines
// sent one per step. "Load file" reads the script into the list; the mode
// says when the next line goes: every "Interval" seconds, at the clock time a
// line begins with ("Autotiming"), or after the answer to it came ("Wait for
// answer", with a question, the OK and retry answers, the step interval and
// the retry count). "Start"/"Stop" runs the script; the lamp beside it shows
// that it runs.
//
// The panel owns its widgets, the step timer, the engine and the list model.
// The window hands it the engine's port (connected, write, a line of the
// output view), opens the port for it (OpenPort), gives it the file chooser
// (ChooseFile) and feeds the received bytes to the engine while the script
// waits for answers (WaitsForAnswers; OnStateChanged says when that may
// have changed).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autosend/Autosend.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListView;
class QPushButton;
class QLabel;
class QRadioButton;
class TLamp;
class TScriptListModel;
class TTimer;

class TAutosendPanel : public QWidget {
  public:
    TAutosendPanel(QWidget* parent, TAutosendPort port);
    ~TAutosendPanel() override;

    // Set by the window.
    std::function<bool()> OpenPort;  // opens a closed port; true when open afterwards
    std::function<std::optional<std::string>()> ChooseFile;  // the script file, or nothing
    std::function<void()> OnStateChanged;  // the script started or stopped, or the mode changed

    TAutosendEngine& Engine() { return *FEngine; }
    TTimer* StepTimer() const { return FStep; }
    // The script runs in "Wait for answer" mode: received bytes go to the engine.
    bool WaitsForAnswers() const;
    void ShowRunning();  // the lamp follows the script (the window's tick calls it)
    // The fit-texts pass: the mode buttons hold their captions, the rows
    // move right where a caption grew, a script row's field gives up width.
    void FitTexts();

    void LoadClick();   // "Load file"
    void StartClick();  // "Start" / "Stop"
    void Step();        // one step of the running script (the step timer)

    // Controls (object names in brackets).
    QListView* ScriptList = nullptr;         // (ListBox1)
    QWidget* ControlArea = nullptr;          // the controls under the list (Panel7)
    QPushButton* LoadButton = nullptr;       // "Load file" (Button14)
    QComboBox* FileLineEndBox = nullptr;     // "Line end" (ComboBox6)
    QRadioButton* IntervalMode = nullptr;    // "Interval" (RadioButton1)
    QLineEdit* IntervalEdit = nullptr;       // seconds (Edit5)
    QRadioButton* AutotimingMode = nullptr;  // "Autotiming" (RadioButton2)
    QRadioButton* WaitMode = nullptr;        // "Wait for answer" (RadioButton3)
    QButtonGroup* ModeGroup = nullptr;
    QLineEdit* QuestionEdit = nullptr;        // "Question:" (Edit6)
    QComboBox* QuestionLineEndBox = nullptr;  // (ComboBox7)
    QLineEdit* AnswerEdit = nullptr;          // "OK Ansver:" (Edit7)
    QComboBox* AnswerLineEndBox = nullptr;    // (ComboBox8)
    QLineEdit* RetryAnswerEdit = nullptr;     // "Retry Ans.:" (Edit10)
    QComboBox* RetryLineEndBox = nullptr;     // (ComboBox9)
    QLineEdit* TestIntervalEdit = nullptr;    // "Test interval:" ms (Edit8)
    QLineEdit* RetryCountEdit = nullptr;      // "Retry count:" (Edit9)
    QPushButton* StartButton = nullptr;       // "Start" / "Stop" (Button15)
    TLamp* RunningLamp = nullptr;             // (Shape5)

  private:
    TAutosendControls Controls() const;
    void SyncState();
    void SyncListSelection();

    std::unique_ptr<TAutosendEngine> FEngine;
    TScriptListModel* FModel = nullptr;
    TTimer* FStep = nullptr;  // (Timer4)
    bool FSyncingSelection = false;
    // The labels the rows are fitted around.
    QLabel *FLineEndLabel = nullptr, *FSecondsLabel = nullptr;
    QLabel *FQuestionLabel = nullptr, *FQuestionPlus = nullptr;
    QLabel *FAnswerLabel = nullptr, *FAnswerPlus = nullptr;
    QLabel *FRetryAnswerLabel = nullptr, *FRetryPlus = nullptr;
    QLabel *FTestIntervalLabel = nullptr, *FMsLabel = nullptr;
    QLabel *FRetryCountLabel = nullptr, *FTimesLabel = nullptr;
};
