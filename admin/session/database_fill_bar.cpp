#include "admin/session/database_fill_bar.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

DatabaseFillBar::DatabaseFillBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(false);
}

QSize DatabaseFillBar::sizeHint() const
{
    return {QProgressBar::sizeHint().width(), 16};
}

int DatabaseFillBar::XOf(int value, const QRect& inner) const
{
    const int span = std::max(1, maximum() - minimum());
    const int clamped = std::clamp(value, minimum(), maximum());
    return inner.left() + static_cast<int>(static_cast<qint64>(inner.width()) * (clamped - minimum()) / span);
}

void DatabaseFillBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BorderColour);
    const QRect inner = rect().adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
    painter.fillRect(inner, palette().color(QPalette::Base));

    // The gradients are laid over the whole scale, so a part of the bar keeps its colour whatever the
    // value; the value only decides how much of them shows.
    const int overloadX = XOf(OverloadValue, inner);
    const int valueX = XOf(value(), inner);
    QLinearGradient normal(inner.left(), 0, overloadX, 0);
    normal.setColorAt(0, BeginColour);
    normal.setColorAt(1, EndColour);
    painter.fillRect(
        QRect(QPoint(inner.left(), inner.top()), QPoint(std::min(valueX, overloadX) - 1, inner.bottom())),
        normal);
    if (valueX > overloadX) {
        QLinearGradient overload(overloadX, 0, inner.right() + 1, 0);
        overload.setColorAt(0, OverloadBeginColour);
        overload.setColorAt(1, OverloadEndColour);
        painter.fillRect(QRect(QPoint(overloadX, inner.top()), QPoint(valueX - 1, inner.bottom())), overload);
    }

    const int peakX = XOf(PeakValue, inner);
    painter.fillRect(QRect(peakX - 1, inner.top(), 2, inner.height()), PeakColour);
}
