#pragma once

#include <QColor>
#include <QProgressBar>

// The status bar's database-fill bar: a green gradient up to the overload value, the overload colours
// from light red to red above it, a mark at the peak value and a border; no text.
class DatabaseFillBar : public QProgressBar
{
    Q_OBJECT

public:
    static constexpr int OverloadValue = 80; // values above 79 are drawn in the overload colours
    static constexpr int PeakValue = 90;
    static constexpr int BorderWidth = 2;
    static inline const QColor BeginColour{40, 211, 0};
    static inline const QColor EndColour{170, 240, 140};
    static inline const QColor OverloadBeginColour{255, 89, 89};
    static inline const QColor OverloadEndColour{255, 0, 0};
    static inline const QColor PeakColour{128, 0, 0};
    static inline const QColor BorderColour{160, 160, 160};

    explicit DatabaseFillBar(QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The horizontal position of a value inside the bar's inner rectangle.
    int XOf(int value, const QRect& inner) const;
};
