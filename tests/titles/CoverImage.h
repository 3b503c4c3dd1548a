#pragma once
// Image files made by the test, as the cover archive serves them.
#include <QBuffer>
#include <QImage>

#include <string>

// An image of the given size, encoded in format ("JPEG", "PNG", "GIF" ...).
inline std::string CoverImageBytes(const char* format, int width = 16, int height = 16)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}
