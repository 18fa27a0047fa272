// Editable combo boxes that keep exactly what the user typed.
//
// Qt's editable QComboBox completes typed text against its items without
// regard to letter case and, on Enter, picks the item matching the text the
// same way: "crlf" becomes "CRLF". Kavlin's editable selectors (line ends,
// the virtual port, an editable port selector) must keep the typed text as
// it is, so they are made with KeepTypedText: no completer (which also makes
// the box's own matching case-sensitive) and no insertion of typed text into
// the list. Call it from the UI thread when the box is made.
#pragma once

#include <QComboBox>

inline void KeepTypedText(QComboBox* box) {
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
}
