// An editable combo box that tells when its list is about to open.
#pragma once

#include <QComboBox>
#include <functional>

class TDropDownComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override {
        if (OnDropDown) OnDropDown();
        QComboBox::showPopup();
    }
};
