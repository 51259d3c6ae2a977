#pragma once

#include <QWidget>

// The state indicator of the status bar: a lamp that is off, yellow, green or, once the connection is lost,
// red.
class StateIndicator : public QWidget
{
    Q_OBJECT

public:
    enum class State
    {
        Off,
        Yellow,
        Green,
        Red
    };

    explicit StateIndicator(QWidget* parent);

    State CurrentState() const { return FState; }
    void SetState(State state);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    State FState = State::Off;
};
