// The find bar ("FindBar") above the input view, hidden until Ctrl+F: the
// query ("Find"), "Hex", "Ignore case" and the status ("1 of 3"). Within the
// bar Ctrl+F selects the query, Enter and F3 step to the next hit, Shift+F3
// to the previous one, Escape closes it.
//
// The bar owns its widgets and its shortcuts; the window does the searching
// (its finder over the receive view) through the callbacks.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

class TFindBar : public QWidget {
  public:
    explicit TFindBar(QWidget* parent);

    // The query, "Hex" or "Ignore case" changed (the status is cleared).
    std::function<void(const std::string& query, bool hex, bool ignoreCase)> OnQuery;
    std::function<void(bool forward)> OnStep;  // Enter, F3, Shift+F3
    std::function<void()> OnClosed;            // Escape: the bar is hidden

    void Open();  // shows the bar, the query selected for typing
    void ShowStatus(const std::string& status);

    // Controls (object names in brackets).
    QLineEdit* QueryEdit = nullptr;  // (Find)
    QCheckBox* HexBox = nullptr;     // "Hex" (FindHexBox)
    QCheckBox* CaseBox = nullptr;    // "Ignore case" (FindCaseBox)
    QLabel* Status = nullptr;        // (FindStatus)
};
