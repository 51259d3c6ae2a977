#include "admin/app/screen_cursor.h"

#include <QApplication>

void SetScreenCursor(std::optional<Qt::CursorShape> shape)
{
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
    if (shape)
        QApplication::setOverrideCursor(*shape);
}

bool ScreenCursorIsDefault()
{
    return QApplication::overrideCursor() == nullptr;
}
