// How a drawing becomes pixels at one size: shared by the program's icon engine and the build
// tool that renders the common sizes ahead, so that both make the same pixels.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

inline QImage DrawPicture(QSvgRenderer& drawing, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter, QRectF(QPointF(0, 0), size));
    painter.end();
    return image;
}
