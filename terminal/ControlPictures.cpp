#include "terminal/ControlPictures.h"

namespace {
constexpr char16_t kFirstPicture = 0x2400;  // NUL; the 32 controls follow in order
constexpr char16_t kDelPicture = 0x2421;
constexpr char16_t kParagraph = 0x2029;
}  // namespace

char16_t DisplayCode(unsigned char b) {
    if (b < 0x20) return static_cast<char16_t>(kFirstPicture + b);
    if (b == 0x7F) return kDelPicture;
    return b;
}

std::optional<unsigned char> ControlPictureByte(char16_t u) {
    if (u >= kFirstPicture && u < kFirstPicture + 0x20)
        return static_cast<unsigned char>(u - kFirstPicture);
    if (u == kDelPicture) return static_cast<unsigned char>(0x7F);
    return std::nullopt;
}

char16_t ControlLetter(unsigned char b) {
    return static_cast<char16_t>((b & 0x7F) ^ 0x40);
}

std::u16string BytesToDisplayText(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = DisplayCode(static_cast<unsigned char>(bytes[i]));
    return out;
}

std::string DisplayTextToBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t u : text) {
        if (const auto b = ControlPictureByte(u)) {
            out.push_back(static_cast<char>(*b));
        } else if (u == kParagraph) {
            out.push_back('\n');
        } else {
            out.push_back(static_cast<char>(u < 256 ? u : '?'));
        }
    }
    return out;
}
