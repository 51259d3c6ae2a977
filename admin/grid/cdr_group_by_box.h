#pragma once

#include <QFrame>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QMimeData;

// The box above the CDR grid that groups it: a column header dragged into it adds a grouping level by that
// column; each level shows as a button, which removes the level when clicked. Empty, it says what to do.
class CDRGroupByBox : public QFrame
{
    Q_OBJECT

public:
    explicit CDRGroupByBox(QWidget* parent);

    // The levels, outermost first, as field names. Setting them emits nothing.
    void SetGroupFields(const QStringList& fields);
    const QStringList& GroupFields() const { return FFields; }
    // Whether a dropped field may group the grid.
    static bool IsGroupable(const QString& fieldName);

signals:
    void GroupFieldsChanged(const QStringList& fields);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString DroppedField(const QMimeData* mimeData) const;
    void ShowLevels();

    QStringList FFields;
    QHBoxLayout* FLayout = nullptr;
    QLabel* FHint = nullptr;
};
