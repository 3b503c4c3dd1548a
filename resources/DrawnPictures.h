// The icons' drawings rendered at build time, at the sizes a tray or a window manager asks for:
// the program draws them from their SVG only at any other size.
#pragma once

#include <cstddef>
#include <cstdint>

struct TDrawnPicture {
    const char* Name; // as LoadIconResource takes it
    int Side;
    const std::uint32_t* Pixels; // Side * Side premultiplied ARGB32 pixels, row by row
};

extern const TDrawnPicture DrawnPictures[];
extern const std::size_t DrawnPictureCount;
