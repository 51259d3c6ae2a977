#pragma once

#include <QTimer>
#include <QWidget>

// The copy-files animation: a sheet of paper flies from one folder to the other, again and again.
class CopyFilesAnimation : public QWidget
{
    Q_OBJECT

public:
    explicit CopyFilesAnimation(QWidget* parent = nullptr);

    void start();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int frameCount = 34;

    void drawFolder(QPainter& painter, const QRectF& rect) const;

    QTimer m_timer;
    int m_frame = 0;
};
