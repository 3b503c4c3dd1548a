// Build tool: writes one icon as a PNG at one size, drawn from its SVG, or a pixel-art XPM copied
// unchanged (its size must then be the size asked for); or, with --pixels, a C++ source holding
// the drawings rendered at the sizes a tray asks for, so that the program need not parse them.
//   pelmora_render_icon <input.svg|input.xpm> <output.png> <size>
//   pelmora_render_icon --pixels <output.cpp> <size,size,...> <name>=<input.svg> ...
#include "resources/DrawPicture.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

// Refuses text that is not a whole number and anything outside 1 to 1024, which holds one rendered
// picture to 4 MiB of pixels. The size is overwritten even on refusal (0 for text that is no
// number), so callers use it only after true.
bool ReadSize(const QString& text, int& size)
{
    bool isNumber = false;
    size = text.toInt(&isNumber);
    return isNumber && size >= 1 && size <= 1024;
}

// Builds the whole source in memory and opens the output last, so a bad argument or an unreadable
// drawing leaves an earlier output file as it was. Returns 2 for bad arguments and 1 for a file
// that cannot be read or written.
int WritePixels(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(
            stderr, "usage: %s --pixels <output.cpp> <size,size,...> <name>=<input.svg> ...\n", argv[0]);
        return 2;
    }
    std::vector<int> sizes;
    // Empty parts are kept by the split, so "16,,24" or a trailing comma is refused as a bad size.
    for (const QString& text : QString::fromLocal8Bit(argv[3]).split(QLatin1Char(','))) {
        int size = 0;
        if (!ReadSize(text, size)) {
            std::fprintf(stderr, "%s: bad size %s\n", argv[0], qPrintable(text));
            return 2;
        }
        sizes.push_back(size);
    }
    QByteArray source = "// Made by pelmora_render_icon from the icons' drawings; not to be edited.\n"
                        "#include \"resources/DrawnPictures.h\"\n\nnamespace {\n";
    // Arrays and table rows grow in the same loop but apart, since the rows must follow every
    // array they name. The table's text first closes the unnamed namespace, which leaves the
    // arrays private to the generated source.
    QByteArray table = "} // namespace\n\nconst TDrawnPicture DrawnPictures[] = {\n";
    int count = 0;
    for (int i = 4; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.left(equals);
        // The name goes unescaped into both an identifier and a string literal. A missing "="
        // gives -1 and an empty name gives 0, so one comparison refuses both.
        if (equals <= 0 || name.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")))) {
            std::fprintf(stderr, "%s: %s is not <name>=<input.svg>\n", argv[0], argv[i]);
            return 2;
        }
        QSvgRenderer drawing(argument.mid(equals + 1));
        if (!drawing.isValid()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], qPrintable(argument.mid(equals + 1)));
            return 1;
        }
        for (int size : sizes) {
            const QImage image = DrawPicture(drawing, QSize(size, size));
            // "Play" at size 22 becomes the array Play_22.
            const QByteArray array = name.toLatin1() + "_" + QByteArray::number(size);
            source += "const std::uint32_t " + array + "[] = {";
            for (int y = 0; y < size; ++y) {
                const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
                // Eight pixels to a line, counted across rows: at side 22 the second row breaks at
                // x = 2 (pixel 24). Padding keeps the leading zeros, so a clear pixel reads
                // 0x00000000.
                for (int x = 0; x < size; ++x)
                    source += ((y * size + x) % 8 == 0 ? "\n    0x" : " 0x")
                        + QByteArray::number(line[x], 16).rightJustified(8, '0') + ",";
            }
            source += "\n};\n";
            table
                += "    { \"" + name.toLatin1() + "\", " + QByteArray::number(size) + ", " + array + " },\n";
            ++count;
        }
    }
    source += table + "};\n\nconst std::size_t DrawnPictureCount = " + QByteArray::number(count) + ";\n";
    QFile output(QString::fromLocal8Bit(argv[2]));
    // The flush brings out errors of buffered writes, such as a full disk, while they can still
    // fail the build.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(source) != source.size()
        || !output.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before the argument count, which differs between the two modes.
    if (argc > 1 && QByteArray(argv[1]) == "--pixels")
        return WritePixels(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <input.svg|input.xpm> <output.png> <size>\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    int size = 0;
    if (!ReadSize(QString::fromLocal8Bit(argv[3]), size)) {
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
        image = DrawPicture(drawing, QSize(size, size));
    } else {
        image = QImage(input);
        // Pixel art is never scaled: a different size is an error.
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
