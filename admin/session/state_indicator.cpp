#include "admin/session/state_indicator.h"

#include <QPainter>
#include <algorithm>

StateIndicator::StateIndicator(QWidget* parent) : QWidget(parent) {}

void StateIndicator::SetState(State state)
{
    FState = state;
    update();
}

QSize StateIndicator::sizeHint() const
{
    return {18, 18};
}

void StateIndicator::paintEvent(QPaintEvent*)
{
    QColor colour = Qt::lightGray;
    if (FState == State::Yellow)
        colour = QColor(255, 215, 0);
    else if (FState == State::Green)
        colour = QColor(40, 180, 0);
    else if (FState == State::Red)
        colour = QColor(220, 30, 30);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::darkGray);
    painter.setBrush(colour);
    const int side = std::min(width(), height()) - 4;
    painter.drawEllipse(QRect((width() - side) / 2, (height() - side) / 2, side, side));
}
