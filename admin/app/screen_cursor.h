#pragma once

#include <Qt>
#include <optional>

// The cursor of the whole screen: a shape, or the default cursor when none is given.
void SetScreenCursor(std::optional<Qt::CursorShape> shape);
bool ScreenCursorIsDefault();
