#include "admin/grid/cdr_scroll_bar.h"

#include <QStyleOptionSlider>

CDRScrollBar::CDRScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void CDRScrollBar::sliderChange(SliderChange change)
{
    const bool mayKeepItsLook = change == SliderRangeChange || change == SliderStepsChange;
    if (mayKeepItsLook && FPainted == CurrentLook())
        return;
    QScrollBar::sliderChange(change);
}

void CDRScrollBar::paintEvent(QPaintEvent* event)
{
    FPainted = CurrentLook();
    QScrollBar::paintEvent(event);
}

CDRScrollBar::Look CDRScrollBar::CurrentLook() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect slider =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return {slider, value() == minimum(), value() == maximum()};
}
