#include "update_tool/copy_files_animation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

CopyFilesAnimation::CopyFilesAnimation(QWidget* parent) : QWidget(parent)
{
    m_timer.setInterval(60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % frameCount;
        update();
    });
}

void CopyFilesAnimation::start()
{
    m_timer.start();
}

void CopyFilesAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal folderWidth = 48;
    const qreal folderHeight = 36;
    const qreal bottom = height() - 8;
    const QRectF source(8, bottom - folderHeight, folderWidth, folderHeight);
    const QRectF target(width() - 8 - folderWidth, bottom - folderHeight, folderWidth, folderHeight);
    drawFolder(painter, source);
    drawFolder(painter, target);

    // The sheet follows an arc from the left folder to the right one.
    const qreal progress = static_cast<qreal>(m_frame) / (frameCount - 1);
    const qreal x = source.center().x() + progress * (target.center().x() - source.center().x());
    const qreal y = source.top() - std::sin(progress * M_PI) * (source.top() - 6);
    const QRectF sheet(x - 9, y - 12, 18, 22);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(sheet);
    for (int line = 1; line <= 3; ++line)
        painter.drawLine(QPointF(sheet.left() + 3, sheet.top() + 5 * line),
                         QPointF(sheet.right() - 3, sheet.top() + 5 * line));
}

void CopyFilesAnimation::drawFolder(QPainter& painter, const QRectF& rect) const
{
    QPainterPath folder;
    folder.moveTo(rect.bottomLeft());
    folder.lineTo(rect.left(), rect.top());
    folder.lineTo(rect.left() + rect.width() * 0.4, rect.top());
    folder.lineTo(rect.left() + rect.width() * 0.5, rect.top() + 6);
    folder.lineTo(rect.right(), rect.top() + 6);
    folder.lineTo(rect.bottomRight());
    folder.closeSubpath();
    painter.setPen(QPen(QColor(160, 120, 20), 1));
    painter.setBrush(QColor(240, 200, 80));
    painter.drawPath(folder);
}
