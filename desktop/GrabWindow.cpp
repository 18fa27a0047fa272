// Saves a picture of one X window: grab-window <window id> <file.png>.
// Used by scripts/screenshots.sh to make the README's pictures under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: grab-window <window id> <file.png>\n");
        return 2;
    }
    const WId id = QByteArray(argv[1]).toULongLong(nullptr, 0);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(id);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG", 9)) {
        std::fprintf(stderr, "grab-window: could not save %s\n", argv[2]);
        return 1;
    }
    return 0;
}
