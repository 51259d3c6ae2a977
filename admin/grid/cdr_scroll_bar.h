#pragma once

#include <QScrollBar>
#include <optional>

// The grid's scroll bar. Over a million rows its slider stays as small as a slider gets while a refilter
// changes the rows in number by thousands, so it paints again only when what it shows changes: a scroll
// bar is painted in many narrow spans, which cost a refilter more than the change is worth.
class CDRScrollBar : public QScrollBar
{
public:
    CDRScrollBar(Qt::Orientation orientation, QWidget* parent);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look
    {
        QRect slider;
        bool atMinimum;
        bool atMaximum;

        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    std::optional<Look> FPainted;
};
