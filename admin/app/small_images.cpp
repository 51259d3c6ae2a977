#include "admin/app/small_images.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <numbers>

namespace {

const QColor Outline(40, 40, 40);
const QColor Blue(30, 90, 200);
const QColor Green(40, 170, 40);
const QColor Red(210, 40, 40);
const QColor Orange(240, 150, 20);
const QColor Grey(150, 150, 150);
const QColor Gold(230, 180, 20);

QPen Pen(const QColor& colour, double width = 1.5)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// 1: an arrow down into a tray.
void DrawDownload(QPainter& p)
{
    p.setPen(Pen(Blue, 2));
    p.drawLine(QPointF(8, 2), QPointF(8, 10));
    p.drawPolyline(QPolygonF({QPointF(4.5, 7), QPointF(8, 10.5), QPointF(11.5, 7)}));
    p.setPen(Pen(Outline));
    p.drawPolyline(QPolygonF({QPointF(2, 11), QPointF(2, 14), QPointF(14, 14), QPointF(14, 11)}));
}

// 2: a sound wave leaving a speaker.
void DrawExportRecording(QPainter& p)
{
    p.setPen(Pen(Outline, 1));
    p.setBrush(Blue);
    p.drawPolygon(QPolygonF(
        {QPointF(2, 6), QPointF(5, 6), QPointF(9, 2.5), QPointF(9, 13.5), QPointF(5, 10), QPointF(2, 10)}));
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(Blue));
    p.drawArc(QRectF(8, 5, 4, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(8, 2.5, 7, 11), -60 * 16, 120 * 16);
}

// 3: a green triangle pointing right, to play.
void DrawPlay(QPainter& p)
{
    p.setPen(Pen(QColor(20, 110, 20), 1));
    p.setBrush(Green);
    p.drawPolygon(QPolygonF({QPointF(3.5, 1.5), QPointF(14, 8), QPointF(3.5, 14.5)}));
}

// 4: a headset, the device that plays the recordings.
void DrawHeadset(QPainter& p)
{
    p.setPen(Pen(Outline, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(2.5, 1.5, 11, 12), 0, 180 * 16);
    p.drawLine(QPointF(2.5, 7.5), QPointF(2.5, 10));
    p.drawLine(QPointF(13.5, 7.5), QPointF(13.5, 10));
    p.setPen(Pen(Outline, 1));
    p.setBrush(Blue);
    p.drawRoundedRect(QRectF(1.5, 9, 4, 5.5), 1.5, 1.5);
    p.drawRoundedRect(QRectF(10.5, 9, 4, 5.5), 1.5, 1.5);
}

// 8: a magnifying glass.
void DrawSearch(QPainter& p)
{
    p.setPen(Pen(Outline, 1.5));
    p.setBrush(QColor(200, 225, 255));
    p.drawEllipse(QRectF(2, 2, 8.5, 8.5));
    p.setPen(Pen(Outline, 2.5));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
}

// 10: a cross, to clear a box.
void DrawClear(QPainter& p)
{
    p.setPen(Pen(Grey, 2));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

// 29: a person.
void DrawPhoneUser(QPainter& p)
{
    p.setPen(Pen(Outline, 1));
    p.setBrush(QColor(90, 140, 210));
    p.drawEllipse(QRectF(5, 1.5, 6, 6));
    QPainterPath body;
    body.moveTo(2.5, 15);
    body.cubicTo(2.5, 8.5, 13.5, 8.5, 13.5, 15);
    body.closeSubpath();
    p.drawPath(body);
}

// 33: a red stop sign with a white bar.
void DrawCancel(QPainter& p)
{
    p.setPen(Pen(QColor(150, 20, 20), 1));
    p.setBrush(Red);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(Pen(Qt::white, 2.5));
    p.drawLine(QPointF(5, 8), QPointF(11, 8));
}

// 38: a pin.
void DrawPin(QPainter& p)
{
    p.setPen(Pen(Outline, 1));
    p.drawLine(QPointF(8, 9), QPointF(8, 15));
    p.setBrush(Red);
    p.drawEllipse(QRectF(4, 1.5, 8, 8));
}

// 44: a gold star, the first rank.
void DrawStar(QPainter& p)
{
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? 7.0 : 3.0;
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(8 + radius * std::cos(angle), 8.5 + radius * std::sin(angle));
    }
    p.setPen(Pen(QColor(160, 110, 0), 1));
    p.setBrush(Gold);
    p.drawPolygon(star);
}

// 49 to 52 and 56: a coloured state dot.
void DrawDot(QPainter& p, const QColor& colour)
{
    p.setPen(Pen(colour.darker(150), 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(3, 3, 10, 10));
}

// 49: logged off: a grey ring with a bar.
void DrawLoggedOff(QPainter& p)
{
    DrawDot(p, Grey);
    p.setPen(Pen(Qt::white, 2));
    p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
}

// 55: a padlock, the recording is never removed.
void DrawLock(QPainter& p)
{
    p.setPen(Pen(Outline, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5, 2, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
    p.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
    p.setPen(Pen(Outline, 1));
    p.setBrush(Gold);
    p.drawRect(QRectF(3, 7.5, 10, 7));
}

// 57: an arrow pointing right, the members a step went to.
void DrawMarker(QPainter& p)
{
    p.setPen(Pen(QColor(20, 110, 20), 1));
    p.setBrush(Green);
    p.drawPolygon(QPolygonF({QPointF(2, 5.5), QPointF(8, 5.5), QPointF(8, 2), QPointF(14, 8), QPointF(8, 14),
                             QPointF(8, 10.5), QPointF(2, 10.5)}));
}

void DrawImage(QPainter& p, int index)
{
    switch (index) {
    case 1:
        return DrawDownload(p);
    case 2:
        return DrawExportRecording(p);
    case 3:
        return DrawPlay(p);
    case 4:
        return DrawHeadset(p);
    case 8:
        return DrawSearch(p);
    case 10:
        return DrawClear(p);
    case 29:
        return DrawPhoneUser(p);
    case 33:
        return DrawCancel(p);
    case 38:
        return DrawPin(p);
    case 44:
        return DrawStar(p);
    case 49:
        return DrawLoggedOff(p);
    case 50:
        return DrawDot(p, Green);
    case 51:
        return DrawDot(p, Red);
    case 52:
        return DrawDot(p, Orange);
    case 55:
        return DrawLock(p);
    case 56:
        return DrawDot(p, Blue);
    case 57:
        return DrawMarker(p);
    default:
        return;
    }
}

// The picture drawn at a multiple of its size: the drawings are in the units of a 16 x 16 picture.
QImage MakeImage(int index, int scale = 1)
{
    QImage image(SmallImageSize * scale, SmallImageSize * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    DrawImage(painter, index);
    return image;
}

std::array<QImage, SmallImageCount> MakeImages()
{
    std::array<QImage, SmallImageCount> images;
    for (int i = 0; i < SmallImageCount; ++i)
        images[static_cast<size_t>(i)] = MakeImage(i);
    return images;
}

} // namespace

const QImage& SmallImage(int index)
{
    static const std::array<QImage, SmallImageCount> images = MakeImages();
    static const QImage none = MakeImage(-1);
    if (index < 0 || index >= SmallImageCount)
        return none;
    return images[static_cast<size_t>(index)];
}

QIcon SmallIcon(int index)
{
    QIcon icon(QPixmap::fromImage(SmallImage(index)));
    // Drawn anew at the large buttons' size rather than blown up from the small picture.
    icon.addPixmap(QPixmap::fromImage(MakeImage(index, 2)));
    return icon;
}

QImage ProductPicture(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(static_cast<double>(size.width()) / ProductPictureSize.width(),
            static_cast<double>(size.height()) / ProductPictureSize.height());

    // The covers behind the pages, then the two pages bending down to the spine.
    QLinearGradient cover(0, 40, 0, 200);
    cover.setColorAt(0, QColor(40, 110, 210));
    cover.setColorAt(1, QColor(15, 55, 130));
    p.setPen(Qt::NoPen);
    p.setBrush(cover);
    p.drawRoundedRect(QRectF(38, 48, 270, 148), 14, 14);
    const auto page = [](double outer, double spine) {
        QPainterPath path;
        path.moveTo(outer, 52);
        path.cubicTo(outer + (spine - outer) * 0.4, 40, spine - (spine - outer) * 0.15, 44, spine, 62);
        path.lineTo(spine, 186);
        path.cubicTo(spine - (spine - outer) * 0.15, 170, outer + (spine - outer) * 0.4, 166, outer, 176);
        path.closeSubpath();
        return path;
    };
    p.setBrush(QColor(252, 252, 248));
    p.setPen(QPen(QColor(150, 160, 180), 2));
    p.drawPath(page(52, 173));
    p.drawPath(page(294, 173));

    // Tally marks on the left page.
    p.setPen(QPen(QColor(90, 100, 120), 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(76 + i * 14, 84), QPointF(76 + i * 14, 124));
    p.drawLine(QPointF(68, 118), QPointF(132, 90));

    // The sound wave across both pages.
    QPainterPath wave;
    wave.moveTo(150, 122);
    const double heights[] = {10, 26, 44, 20, 36, 52, 30, 16, 40, 24, 12};
    for (int i = 0; i < 11; ++i) {
        const double x = 160 + i * 11;
        const double h = heights[i];
        wave.lineTo(x, 122 - h);
        wave.lineTo(x + 5.5, 122 + h * 0.8);
    }
    wave.lineTo(290, 122);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 170, 40), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);

    // A recording dot at the top right corner, below the strip the dialog hides.
    p.setPen(QPen(Qt::white, 4));
    p.setBrush(QColor(220, 50, 40));
    p.drawEllipse(QPointF(304, 62), 22, 22);
    return image;
}
