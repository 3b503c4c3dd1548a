#include "resources/Resources.h"

#include "resources/DrawnPictures.h"

#include "runtime/qt/Module.h"

#include <QBitmap>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// NOTE: this must stay outside any namespace, and every entry point must call it: in a static
// library nothing else refers to the compiled-in pictures, so the linker would leave them out.
static void RegisterPictures()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(Pictures);
        return true;
    }();
    (void)registered;
}

// The pixel art compiled in from its XPM source: a picture made from it needs none of Qt's image
// format plugins, which reading the first file would load, every one with its libraries.
namespace pixel_art {
#include "resources/cursors/Hand.xpm"
#include "resources/icons/NoCD.xpm"
#include "resources/icons/Pause.xpm"
#include "resources/icons/Pelmora.xpm"
#include "resources/icons/Play.xpm"
#include "resources/icons/Stop.xpm"
} // namespace pixel_art

namespace {

// The renderer of the drawings (SvgModule.cpp), loaded at the first size not drawn at build time.
struct TDrawingModule {
    void* (*Open)(const QString& path) = nullptr;
    void (*Draw)(void* drawing, const QSize& size, QImage& image) = nullptr;
    void (*Close)(void* drawing) = nullptr;
};

const TDrawingModule* DrawingModule()
{
    static const TDrawingModule* const module = []() -> const TDrawingModule* {
        const auto functions = LoadProgramModule(
            "libpelmora_svg.so", { "PelmoraOpenDrawing", "PelmoraDrawDrawing", "PelmoraCloseDrawing" });
        if (functions.empty())
            return nullptr;
        static TDrawingModule found;
        found.Open = reinterpret_cast<decltype(found.Open)>(functions[0]);
        found.Draw = reinterpret_cast<decltype(found.Draw)>(functions[1]);
        found.Close = reinterpret_cast<decltype(found.Close)>(functions[2]);
        return &found;
    }();
    return module;
}

// The scalable drawing, parsed the first time a size is asked for that was not drawn at build time.
class TDrawing {
public:
    explicit TDrawing(QString path)
        : FPath(std::move(path))
    {
    }
    ~TDrawing()
    {
        if (FDrawing)
            DrawingModule()->Close(FDrawing);
    }
    TDrawing(const TDrawing&) = delete;
    TDrawing& operator=(const TDrawing&) = delete;

    bool IsValid() { return Parsed() != nullptr; }

    // Null when there is no drawing to be had.
    QImage Draw(const QSize& size)
    {
        QImage image;
        if (void* drawing = Parsed())
            DrawingModule()->Draw(drawing, size, image);
        return image;
    }

private:
    void* Parsed()
    {
        if (!FLooked) {
            FLooked = true;
            if (const TDrawingModule* module = DrawingModule())
                FDrawing = module->Open(FPath);
        }
        return FDrawing;
    }

    QString FPath;
    bool FLooked = false;
    void* FDrawing = nullptr;
};

// The icon engine behind every picture: the pixel art where the request is exactly its size, the
// drawing everywhere else (rendered at build time for the common sizes, else from the SVG).
class TPictureIconEngine final : public QIconEngine {
public:
    TPictureIconEngine(
        QString name, QImage pixelArt, std::vector<QImage> drawn, std::shared_ptr<TDrawing> drawing)
        : FName(std::move(name))
        , FPixelArt(std::move(pixelArt))
        , FDrawn(std::move(drawn))
        , FDrawing(std::move(drawing))
        , FMade(std::make_shared<std::vector<TMade>>())
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        const QRect target(
            rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        const qreal ratio = painter->device()->devicePixelRatio();
        QPixmap picture = pixmap(QSize(side, side) * ratio, mode, state);
        picture.setDevicePixelRatio(ratio);
        painter->drawPixmap(target, picture);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::max(0, std::min(size.width(), size.height()));
        return QSize(side, side);
    }

    // NOTE: size is in device pixels: for a high-dpi request Qt 6.4's QIcon multiplies the size out
    // before it asks, so 16 logical pixels at 2x arrive here as 32 and get the drawing.
    // NOTE: a StatusNotifierItem host reads every size of the picture each time the tip changes
    // (once a second while playing), and Qt converts each to straight ARGB for it: the pictures
    // are made once, in that format, so that the conversion only shares them.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize square = actualSize(size, mode, state);
        if (square.isEmpty())
            return QPixmap();
        const bool disabled = mode == QIcon::Disabled;
        for (const TMade& made : *FMade)
            if (made.Side == square.width() && made.Disabled == disabled)
                return made.Picture;
        QImage picture = square == FPixelArt.size() ? FPixelArt : Draw(square);
        if (disabled)
            picture = Greyed(picture);
        QPixmap result
            = QPixmap::fromImage(picture.convertToFormat(QImage::Format_ARGB32), Qt::NoFormatConversion);
        FMade->push_back({ square.width(), disabled, result });
        return result;
    }

    // A tray host that takes a list of sizes then gets a sharp picture for each common panel size.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes { QSize(16, 16) };
        for (const QImage& drawn : FDrawn)
            sizes.append(drawn.size());
        return sizes;
    }

    // NOTE: iconName() stays empty on purpose: a StatusNotifier tray sends a non-empty name to the
    // host as a theme icon name instead of sending the pictures.
    QString key() const override { return QStringLiteral("pelmora-picture"); }
    QIconEngine* clone() const override { return new TPictureIconEngine(*this); }
    bool isNull() override { return FPixelArt.isNull() && FDrawn.empty() && !FDrawing->IsValid(); }

private:
    struct TMade {
        int Side;
        bool Disabled;
        QPixmap Picture;
    };

    TPictureIconEngine(const TPictureIconEngine&) = default;

    QImage Draw(const QSize& size) const
    {
        for (const QImage& drawn : FDrawn)
            if (drawn.size() == size)
                return drawn;
        const QImage drawn = FDrawing->Draw(size);
        if (drawn.isNull())
            return FPixelArt.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return drawn;
    }

    static QImage Greyed(const QImage& picture)
    {
        QImage grey = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < grey.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
            for (int x = 0; x < grey.width(); ++x) {
                const int level = 64 + qGray(line[x]) / 2;
                line[x] = qRgba(level, level, level, qAlpha(line[x]));
            }
        }
        return grey;
    }

    QString FName;
    QImage FPixelArt;
    std::vector<QImage> FDrawn; // over the build's pixels, which they never copy
    std::shared_ptr<TDrawing> FDrawing;
    // The pictures made so far, shared by the copies Qt makes of the icon.
    std::shared_ptr<std::vector<TMade>> FMade;
};

// The drawings rendered at build time for this name, as images over the compiled-in pixels.
std::vector<QImage> DrawnAtBuildTime(const QString& name)
{
    std::vector<QImage> drawn;
    const QByteArray latin = name.toLatin1();
    for (std::size_t i = 0; i < DrawnPictureCount; ++i) {
        const TDrawnPicture& picture = DrawnPictures[i];
        if (std::strcmp(picture.Name, latin.constData()) == 0)
            drawn.emplace_back(reinterpret_cast<const uchar*>(picture.Pixels), picture.Side, picture.Side,
                qsizetype(picture.Side) * 4, QImage::Format_ARGB32_Premultiplied);
    }
    return drawn;
}

} // namespace

QIcon LoadIconResource(const QString& name)
{
    static const std::array<std::pair<QString, const char* const*>, 5> names = { {
        { QStringLiteral("Play"), pixel_art::Play },
        { QStringLiteral("Pause"), pixel_art::Pause },
        { QStringLiteral("Stop"), pixel_art::Stop },
        { QStringLiteral("NoCD"), pixel_art::NoCD },
        { QStringLiteral("Pelmora"), pixel_art::Pelmora },
    } };
    const auto named
        = std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.first == name; });
    if (named == names.end())
        return QIcon();
    RegisterPictures();
    const QString base = QStringLiteral(":/pelmora/icons/") + name;
    QImage pixelArt(named->second);
    std::vector<QImage> drawn = DrawnAtBuildTime(name);
    auto drawing = std::make_shared<TDrawing>(base + QStringLiteral(".svg"));
    if (pixelArt.isNull() && drawn.empty() && !drawing->IsValid())
        return QIcon();
    if (!pixelArt.isNull())
        pixelArt = pixelArt.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return QIcon(new TPictureIconEngine(name, std::move(pixelArt), std::move(drawn), std::move(drawing)));
}

QCursor LoadHandCursor()
{
    RegisterPictures();
    const QImage art(pixel_art::Hand);
    if (art.isNull())
        return QCursor(Qt::PointingHandCursor);
    // Bitmap 1 is black, 0 white; where the mask is 0 the pixel is transparent.
    QImage bits(art.size(), QImage::Format_MonoLSB);
    QImage mask(art.size(), QImage::Format_MonoLSB);
    bits.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) });
    mask.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) });
    bits.fill(0);
    mask.fill(0);
    for (int y = 0; y < art.height(); ++y) {
        for (int x = 0; x < art.width(); ++x) {
            const QRgb pixel = art.pixel(x, y);
            if (qAlpha(pixel) < 128)
                continue;
            mask.setPixel(x, y, 1);
            if (qGray(pixel) < 128)
                bits.setPixel(x, y, 1);
        }
    }
    return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), 0, 0);
}
