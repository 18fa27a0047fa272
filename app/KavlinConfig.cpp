// Settings: the window's values to and from the settings file.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QButtonGroup>
#include <QSlider>

#include "app/Kavlin.h"
#include "serial/ComSettings.h"
#include "settings/Config.h"
#include "settings/ProgramPath.h"

namespace {

// Selects the entry equal to value without regard to case, or none.
void SelectText(QComboBox* box, const std::string& value) {
    int found = -1;
    for (int i = 0; i < box->count(); ++i) {
        if (CompareTextNoCase(ToBytes(box->itemText(i)), value) == 0) {
            found = i;
            break;
        }
    }
    box->setCurrentIndex(found);
}

void SetText(QLineEdit* e, const std::string& s) { e->setText(QString::fromLatin1(s)); }
void SetText(QComboBox* c, const std::string& s) { c->setEditText(QString::fromLatin1(s)); }

}  // namespace

void TKavlin::RefreshSelectors() {
    const TComSettings& s = ComPort->Settings();
    SelectText(ComComboBox1, s.Port);
    SelectText(ComComboBox2, s.BaudRate);
    SelectText(ComComboBox3, FlowControlName(s.Flow));
}

void TKavlin::LoadConfig() {
    TComSettings port = ComPort->Settings();
    TProgramValues v;
    LoadConfigFile(IniPathFor(ProgramFilePath()), port, v);
    ComPort->SetSettings(port);
    RefreshSelectors();

    SetText(Edit1, v.Makro1Text);
    SetText(ComboBox2, v.Makro1End);
    SetText(Edit2, v.Makro2Text);
    SetText(ComboBox3, v.Makro2End);
    SetText(Edit3, v.Makro3Text);
    SetText(ComboBox4, v.Makro3End);
    SetText(Edit4, v.Makro4Text);
    SetText(ComboBox5, v.Makro4End);
    CheckBox4->setChecked(v.Echo);
    TrackBar1->setValue(v.TestInterval);
    CheckBox5->setChecked(v.ShowHEX);
    CheckBox6->setChecked(v.ShowControlChars);

    // One group: at most one mode comes back chosen, possibly none.
    ModeGroup->setExclusive(false);
    RadioButton1->setChecked(v.ModeInterval);
    RadioButton2->setChecked(v.ModeAutotiming);
    RadioButton3->setChecked(v.ModeWait);
    ModeGroup->setExclusive(true);

    SetText(ComboBox6, v.FileLineEnd);
    SetText(ComboBox7, v.QuestionLineEnd);
    SetText(ComboBox8, v.AnswerLineEnd);
    SetText(ComboBox9, v.RetryLineEnd);
    SetText(Edit5, v.Interval);
    SetText(Edit6, v.Question);
    SetText(Edit7, v.Answer);
    SetText(Edit8, v.TestIntervalText);
    SetText(Edit9, v.RetryCount);
    SetText(Edit10, v.RetryAnswer);
}

void TKavlin::SaveConfig() {
    TProgramValues v;
    v.Makro1Text = ToBytes(Edit1->text());
    v.Makro1End = ToBytes(ComboBox2->currentText());
    v.Makro2Text = ToBytes(Edit2->text());
    v.Makro2End = ToBytes(ComboBox3->currentText());
    v.Makro3Text = ToBytes(Edit3->text());
    v.Makro3End = ToBytes(ComboBox4->currentText());
    v.Makro4Text = ToBytes(Edit4->text());
    v.Makro4End = ToBytes(ComboBox5->currentText());
    v.Echo = CheckBox4->isChecked();
    v.TestInterval = TrackBar1->value();
    v.ShowHEX = CheckBox5->isChecked();
    v.ShowControlChars = CheckBox6->isChecked();
    v.ModeInterval = RadioButton1->isChecked();
    v.ModeAutotiming = RadioButton2->isChecked();
    v.ModeWait = RadioButton3->isChecked();
    v.FileLineEnd = ToBytes(ComboBox6->currentText());
    v.QuestionLineEnd = ToBytes(ComboBox7->currentText());
    v.AnswerLineEnd = ToBytes(ComboBox8->currentText());
    v.RetryLineEnd = ToBytes(ComboBox9->currentText());
    v.Interval = ToBytes(Edit5->text());
    v.Question = ToBytes(Edit6->text());
    v.Answer = ToBytes(Edit7->text());
    v.TestIntervalText = ToBytes(Edit8->text());
    v.RetryCount = ToBytes(Edit9->text());
    v.RetryAnswer = ToBytes(Edit10->text());
    SaveConfigFile(IniPathFor(ProgramFilePath()), ComPort->Settings(), v);
}
