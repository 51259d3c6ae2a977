#pragma once

#include <QIcon>
#include <QImage>

// The main window's small image list: 58 pictures of 16 x 16 pixels, drawn by index in the CDR grid,
// its popup menu, the ribbon and the call-trace grids. The pictures are drawn in code; indexes no
// window uses are transparent.
inline constexpr int SmallImageCount = 58;
inline constexpr int SmallImageSize = 16;

// The picture at the index; a transparent picture for an index outside the list.
const QImage& SmallImage(int index);
// The picture as an icon, drawn at its own size and at twice that for the ribbon's large buttons.
QIcon SmallIcon(int index);

// The product's picture, drawn in code for the sign-in dialog: an open tally book with a recorded
// sound wave across its pages, on a transparent ground, scaled to fill the size.
inline constexpr QSize ProductPictureSize{346, 206};
QImage ProductPicture(const QSize& size);
