// Build tool: writes one icon as a PNG at one size, drawn from its SVG, or a pixel-art XPM copied
// unchanged (its size must then be the size asked for).
//   pelmora_render_icon <input.svg|input.xpm> <output.png> <size>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <input.svg|input.xpm> <output.png> <size>\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool isNumber = false;
    const int size = QString::fromLocal8Bit(argv[3]).toInt(&isNumber);
    if (!isNumber || size < 1 || size > 1024) {
        std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[3]);
        return 2;
    }

    QImage image;
    if (input.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer drawing(input);
        if (!drawing.isValid()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
            return 1;
        }
        image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawing.render(&painter, QRectF(0, 0, size, size));
    } else {
        image = QImage(input);
        if (image.isNull() || image.size() != QSize(size, size)) {
            std::fprintf(stderr, "%s: %s is not a %dx%d picture\n", argv[0], argv[1], size, size);
            return 1;
        }
    }
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
