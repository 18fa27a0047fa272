// Bytes at the widget edge: the window keeps bytes as std::string of 8-bit
// chars and converts only where a widget shows or gives text.
#pragma once

#include <QString>
#include <string>

// Bytes as widget text (Latin-1; control bytes as control pictures, see
// terminal/ControlPictures.h) and back.
QString BytesToDisplay(const std::string& bytes);
std::string DisplayToBytes(const QString& text);
// The decimal separator of the system's locale ('.' when it is not one ASCII character).
char LocaleDecimalPoint();
// Text of a widget as bytes (Latin-1).
std::string ToBytes(const QString& text);
