// The program's pictures: the icons by name, the 16-colour pixel art at 16 pixels and the drawing
// everywhere else, the hand cursor, and a contact sheet of everything for a person to look at.
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// LoadIconResource must know these names in exactly this spelling. Each one also names an .xpm and
// an .svg below :/pelmora/icons/, which PixelArt and Drawing read directly.
const QStringList IconNames = { "Play", "Pause", "Stop", "NoCD", "Pelmora" };

// The classic VGA palette: the only colours the pixel art may use.
constexpr std::array<QRgb, 16> Vga
    = { 0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
          0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF };

// Brings pictures to one unpremultiplied 32-bit format, so that comparing two of them does not
// depend on how Qt happened to store each one.
QImage Argb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Reads the .xpm itself, past LoadIconResource, as an independent reference for 16 device pixels.
// A file that cannot be read gives a null image, which the size check of the calling test catches.
QImage PixelArt(const QString& name)
{
    return Argb(QImage(":/pelmora/icons/" + name + ".xpm"));
}

// Renders the .svg over the whole square, past LoadIconResource, as the reference for sizes other
// than 16 device pixels.
QImage Drawing(const QString& name, int side)
{
    QSvgRenderer drawing(":/pelmora/icons/" + name + ".svg");
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before the drawing is blended
    // onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    return Argb(image);
}

::testing::AssertionResult SamePicture(const QImage& actual, const QImage& expected)
{
    // The sizes are compared first, so that the loops below do not read outside the expected
    // picture. After that the first differing pixel ends the comparison and is reported with both
    // colours in hex.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height()
                                             << ", expected " << expected.width() << "x" << expected.height();
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure()
                    << "pixel " << x << "," << y << " is " << std::hex << actual.pixel(x, y) << ", expected "
                    << expected.pixel(x, y);
    return ::testing::AssertionSuccess();
}

// What QIcon::paint leaves on a clear canvas of the given logical size and pixel ratio.
QImage Painted(const QIcon& icon, int side, qreal ratio)
{
    // A side of 24 at ratio 1.25 gives a canvas of 30 device pixels, and 8 at 2.0 gives 16.
    const int device = qRound(side * ratio);
    QImage canvas(device, device, QImage::Format_ARGB32_Premultiplied);
    // Once the image has its ratio, the painter works in logical coordinates, so the rectangle
    // given to paint covers all of the device pixels.
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    icon.paint(&painter, QRect(0, 0, side, side));
    painter.end();
    QImage result = Argb(canvas);
    // The result is handed back as plain device pixels, like the pictures from PixelArt and
    // Drawing.
    result.setDevicePixelRatio(1.0);
    return result;
}

// Asks for each icon at 16 pixels and walks over the picture, checking each visible pixel against
// the palette and noting on the way whether dark and light ones occur.
TEST(Resources, EachIconIsSixteenColourPixelArtThatShowsOnLightAndDarkPanels)
{
    for (const QString& name : IconNames) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = LoadIconResource(name);
        ASSERT_FALSE(icon.isNull());
        const QImage shown = Argb(icon.pixmap(QSize(16, 16), 1.0).toImage());
        ASSERT_EQ(shown.size(), QSize(16, 16));

        QSet<QRgb> colours;
        bool dark = false, light = false;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = shown.pixel(x, y);
                // The panel shows through these pixels, so whatever colour value they hold does
                // not count.
                if (qAlpha(pixel) == 0)
                    continue;
                // The entries of Vga carry alpha 0xFF, so a blended edge pixel could not match one
                // of them. It is reported here as what it is instead of as a wrong colour.
                ASSERT_EQ(qAlpha(pixel), 255) << "half-transparent pixel at " << x << "," << y;
                EXPECT_NE(std::find(Vga.begin(), Vga.end(), pixel), Vga.end())
                    << "colour " << std::hex << pixel << std::dec << " at " << x << "," << y;
                colours.insert(pixel);
                // Grey levels below 100 are dark and above 150 light, with a neutral band between:
                // 0xFF555555 has level 85 and counts as dark, 0xFFAAAAAA has 170 and counts as
                // light.
                dark = dark || qGray(pixel) < 100;
                light = light || qGray(pixel) > 150;
            }
        }
        EXPECT_LE(colours.size(), 16);
        // Dark edges carry it on a light panel and light faces on a dark one.
        EXPECT_TRUE(dark && light) << "not visible on both light and dark panels";
    }
}

// Exactly 16 device pixels is the pixel art, however the request is made; every other size, high
// dpi included, is the drawing rendered at that size, through QIcon::pixmap and through QIcon::paint.
TEST(Resources, SixteenDevicePixelsShowThePixelArtAndEveryOtherSizeTheDrawing)
{
    // One request to an icon: side is the logical size and ratio the device pixel ratio. Their
    // rounded product decides which picture must come back.
    struct Case {
        int side;
        qreal ratio;
    };
    // { 8, 2.0 } reaches 16 device pixels by another way and must show the pixel art, while { 16,
    // 2.0 } covers 32 and must show the drawing although its logical size is 16. { 16, 1.5 } gives
    // 24 and { 24, 1.25 } gives 30.
    const Case cases[] = { { 16, 1.0 }, { 8, 2.0 }, { 22, 1.0 }, { 24, 1.0 }, { 32, 1.0 }, { 48, 1.0 },
        { 12, 1.0 }, { 16, 2.0 }, { 16, 1.5 }, { 22, 2.0 }, { 24, 1.25 } };
    for (const QString& name : IconNames) {
        const QIcon icon = LoadIconResource(name);
        const QImage art = PixelArt(name);
        // The reference itself is checked first, as a missing or wrongly sized .xpm would make the
        // comparisons below meaningless.
        ASSERT_EQ(art.size(), QSize(16, 16)) << name.toStdString();
        for (const Case& c : cases) {
            SCOPED_TRACE(
                name.toStdString() + " at " + std::to_string(c.side) + " x" + std::to_string(c.ratio));
            const int device = qRound(c.side * c.ratio);
            const QImage expected = device == 16 ? art : Drawing(name, device);
            const QPixmap pixmap = icon.pixmap(QSize(c.side, c.side), c.ratio);
            // The ratio travels with the pixmap and sets its logical size: 32 device pixels at
            // ratio 2 are drawn 16 wide, but would take up 32 if the ratio were lost.
            EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), c.ratio);
            EXPECT_TRUE(SamePicture(Argb(pixmap.toImage()), expected));
            EXPECT_TRUE(SamePicture(Painted(icon, c.side, c.ratio), expected));
        }
    }
}

// Compares the Normal and Disabled pictures pixel by pixel, at 16 for the pixel art and at 32 for
// the drawing. The alpha must stay the same, so the shape is kept, while the visible pixels lose
// their colour.
TEST(Resources, DisabledIconsAreGreyCopiesOfTheSamePicture)
{
    for (const QString& name : IconNames) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = LoadIconResource(name);
        for (int side : { 16, 32 }) {
            const QImage normal = Argb(icon.pixmap(QSize(side, side), 1.0, QIcon::Normal).toImage());
            const QImage disabled = Argb(icon.pixmap(QSize(side, side), 1.0, QIcon::Disabled).toImage());
            ASSERT_EQ(disabled.size(), normal.size());
            // The grey check below would also pass an unchanged picture that was grey to begin
            // with, so a difference is asked for as well.
            EXPECT_NE(disabled, normal);
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QRgb pixel = disabled.pixel(x, y);
                    ASSERT_EQ(qAlpha(pixel), qAlpha(normal.pixel(x, y))) << x << "," << y;
                    const bool grey = qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
                    // A fully transparent pixel may hold whatever colour value it likes, because
                    // nothing of it is seen.
                    ASSERT_TRUE(qAlpha(pixel) == 0 || grey) << x << "," << y;
                }
            }
        }
    }
}

// The lookup matches the whole name and nothing near it: another case, a trailing space, a file
// extension or a path must give a null icon and not be quietly corrected.
TEST(Resources, AnyOtherNameGivesANullIcon)
{
    for (const char* name : { "", "play", "PLAY", "Play ", "Hand", "Eject", "Pelmora.svg", "icons/Play",
             ":/pelmora/icons/Play.xpm", "../icons/Stop" }) {
        EXPECT_TRUE(LoadIconResource(QString::fromUtf8(name)).isNull()) << '"' << name << '"';
    }
}

// Takes the cursor apart into its two 1-bit pictures and sorts the pixels into black, white and
// clear. All three kinds must occur, or the hand would lack its dark part, its light part or its
// surroundings.
TEST(Resources, HandCursorIsA32By32BlackAndWhiteHandWithItsHotSpotAtTheFingertip)
{
    const QCursor cursor = LoadHandCursor();
    // Only a cursor of this kind has a bitmap and a mask to look at; for the standard shapes both
    // would be null.
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(0, 0));
    const QBitmap bitmap = cursor.bitmap();
    const QBitmap mask = cursor.mask();
    ASSERT_EQ(bitmap.size(), QSize(32, 32));
    ASSERT_EQ(mask.size(), QSize(32, 32));
    EXPECT_EQ(bitmap.depth(), 1);
    EXPECT_EQ(mask.depth(), 1);

    // In a bitmap and in a mask, black (colour 1) is a set bit.
    const QImage bits = bitmap.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = mask.toImage().convertToFormat(QImage::Format_RGB32);
    // After the conversion a set bit has grey level 0 and a cleared one 255, so 128 merely
    // separates the two.
    auto set = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    int black = 0, white = 0, clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (!set(shown, x, y)) {
                // Outside the mask a set bit would invert the screen, which X11 cannot show.
                EXPECT_FALSE(set(bits, x, y)) << "inverting pixel at " << x << "," << y;
                ++clear;
            } else if (set(bits, x, y)) {
                ++black;
            } else {
                ++white;
            }
        }
    }
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
    EXPECT_GT(clear, 0);
    // The pixel under the hot spot must be inside the mask and black, so that the point that
    // clicks is a visible part of the hand.
    EXPECT_TRUE(set(shown, 0, 0) && set(bits, 0, 0)) << "the hot spot is not on the drawn fingertip";
}

// Every icon at 16, 22, 32 and 48 pixels and at 16 pixels on a 2x screen, then the cursor, in one
// row per panel: light, mid grey (shown, not judged) and dark. Saved with a 4x enlargement for a
// person to look at, in PELMORA_CONTACT_SHEET_DIR or else the temporary folder. On the light and the
// dark panel a fifth of what each picture covers must differ from the panel by over 64 grey levels.
TEST(Resources, ContactSheetShowsEveryPictureOnLightAndDarkPanels)
{
    // One row of the sheet. Where judged is false the contrast is still counted, but nothing is
    // expected of it.
    struct Panel {
        QColor colour;
        bool judged;
    };
    const Panel panels[] = { { QColor(0xEF, 0xEF, 0xEF), true }, { QColor(0xA0, 0xA0, 0xA0), false },
        { QColor(0x2B, 0x2B, 0x30), true } };
    const int sides[] = { 16, 22, 32, 48 };
    // Each picture is centred in a square cell of this side. The largest is 48 pixels wide, which
    // leaves (56 - 48) / 2 = 4 pixels of panel around it.
    const int cell = 56;
    // Five icons with four sizes and one 2x picture each, and the cursor, make 5 * (4 + 1) + 1 =
    // 26 columns, so the sheet is 26 * 56 = 1456 pixels wide.
    const int columns = IconNames.size() * (std::size(sides) + 1) + 1;
    QImage sheet(columns * cell, int(std::size(panels)) * cell, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    int row = 0;
    for (const Panel& panel : panels) {
        // This also initialises the row, as a new QImage starts with undefined content.
        painter.fillRect(0, row * cell, sheet.width(), cell, panel.colour);
        int column = 0;
        // Draws a picture into the current cell, measures it there and moves on one column. It
        // takes row and column by reference, so the order of the calls is the order on the sheet.
        auto place = [&](const QImage& picture, const std::string& what) {
            const QPoint at(
                column * cell + (cell - picture.width()) / 2, row * cell + (cell - picture.height()) / 2);
            painter.drawImage(at, picture);
            int covered = 0, standsOut = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    if (qAlpha(picture.pixel(x, y)) == 0)
                        continue;
                    ++covered;
                    // The pixel is read back from the sheet, so blending with the panel is
                    // included. The light panel has grey level 239, so a pixel stands out below
                    // 175; the dark one has 43, so it stands out above 107.
                    standsOut
                        += std::abs(qGray(sheet.pixel(at + QPoint(x, y))) - qGray(panel.colour.rgb())) > 64;
                }
            }
            if (panel.judged) {
                // A fifth, written without division: a picture that covers 100 pixels needs at
                // least 20 that stand out.
                EXPECT_GE(standsOut * 5, covered)
                    << what << " is hard to see on " << panel.colour.name().toStdString();
            }
            ++column;
        };
        for (const QString& name : IconNames) {
            const QIcon icon = LoadIconResource(name);
            for (int side : sides)
                place(Argb(icon.pixmap(QSize(side, side), 1.0).toImage()),
                    name.toStdString() + " " + std::to_string(side));
            QImage sharp = Argb(icon.pixmap(QSize(16, 16), 2.0).toImage());
            // With ratio 2 the painter would draw these 32 pixels at half size, and the count in
            // place, which takes one picture pixel for one sheet pixel, would look at the wrong
            // spots.
            sharp.setDevicePixelRatio(1.0);
            place(sharp, name.toStdString() + " 16 at 2x");
        }
        const QCursor hand = LoadHandCursor();
        const QImage bits = hand.bitmap().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage mask = hand.mask().toImage().convertToFormat(QImage::Format_RGB32);
        // Puts the two 1-bit pictures together again as a normal one: transparent outside the
        // mask, and inside it black for a set bit and white for a cleared one.
        QImage cursor(bits.size(), QImage::Format_ARGB32);
        for (int y = 0; y < cursor.height(); ++y) {
            for (int x = 0; x < cursor.width(); ++x) {
                QRgb pixel = qRgba(0, 0, 0, 0);
                if (qGray(mask.pixel(x, y)) < 128)
                    pixel = qGray(bits.pixel(x, y)) < 128 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                cursor.setPixel(x, y, pixel);
            }
        }
        place(cursor, "the hand cursor");
        ++row;
    }
    // The painter has to let go of the sheet before it is saved.
    painter.end();

    const char* dir = std::getenv("PELMORA_CONTACT_SHEET_DIR");
    const QString base
        = QDir(dir ? QString::fromLocal8Bit(dir) : QDir::tempPath()).filePath("resources-contact-sheet");
    EXPECT_TRUE(sheet.save(base + ".png"));
    // FastTransformation repeats pixels without smoothing, so each one becomes a clean block of 4
    // by 4.
    EXPECT_TRUE(
        sheet.scaled(sheet.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(base + "-x4.png"));
}

} // namespace
