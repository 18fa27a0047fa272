// Saves a picture of one X window: grab-window <window id> <file.png>, or of
// a part of the screen: grab-window --area X Y W H <file.png> (a window with
// an open menu over it: the menu is a window of its own).
// Used by scripts/screenshots.sh to make the README's pictures under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool area = argc == 7 && std::strcmp(argv[1], "--area") == 0;
    if (argc != 3 && !area) {
        std::fprintf(stderr,
                     "usage: grab-window <window id> <file.png>\n"
                     "       grab-window --area X Y W H <file.png>\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const char* file = argv[argc - 1];
    QPixmap picture;
    if (area) {
        picture = screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                     std::atoi(argv[5]));
    } else {
        picture = screen->grabWindow(QByteArray(argv[1]).toULongLong(nullptr, 0));
    }
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(file), "PNG", 9)) {
        std::fprintf(stderr, "grab-window: could not save %s\n", file);
        return 1;
    }
    return 0;
}
