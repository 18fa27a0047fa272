/*
 * Converts between Qt strings and byte strings; display text passes through UTF-16, while ToBytes
 * goes straight to Latin-1.
 */
#include "app/WidgetText.h"

#include <QLocale>

#include "terminal/ControlPictures.h"

QString BytesToDisplay(const std::string& bytes) {
    return QString::fromStdU16String(BytesToDisplayText(bytes));
}

std::string DisplayToBytes(const QString& text) {
    return DisplayTextToBytes(text.toStdU16String());
}

char LocaleDecimalPoint() {
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode())
                                                         : '.';
}

std::string ToBytes(const QString& text) {
    // Characters above U+00FF have no Latin-1 byte, so they do not survive this.
    return text.toLatin1().toStdString();
}
