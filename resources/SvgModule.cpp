// The drawings' renderer, a module of its own (loaded by Resources.cpp) so that QtSvg is mapped
// only into a program that is asked for a size not drawn at build time.
#include "resources/DrawPicture.h"

#include <QSvgRenderer>

#define PELMORA_EXPORT extern "C" __attribute__((visibility("default")))

// A parsed drawing; null when it cannot be read.
PELMORA_EXPORT void* PelmoraOpenDrawing(const QString& path)
{
    auto* drawing = new QSvgRenderer(path);
    if (drawing->isValid())
        return drawing;
    delete drawing;
    return nullptr;
}

PELMORA_EXPORT void PelmoraDrawDrawing(void* drawing, const QSize& size, QImage& image)
{
    image = DrawPicture(*static_cast<QSvgRenderer*>(drawing), size);
}

PELMORA_EXPORT void PelmoraCloseDrawing(void* drawing)
{
    delete static_cast<QSvgRenderer*>(drawing);
}
