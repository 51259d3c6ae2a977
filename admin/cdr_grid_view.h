#pragma once

#include <QTableView>

// The CDR grid's table view. While it shows no row it draws its empty-view text, which a download
// uses to report its progress.
class CDRGridViewWidget : public QTableView
{
    Q_OBJECT

public:
    explicit CDRGridViewWidget(QWidget* parent);

    QString EmptyViewText() const { return FEmptyViewText; }
    void SetEmptyViewText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FEmptyViewText = QStringLiteral("<No data>");
};
