#pragma once

#include <QString>

// A path base + extension that names no existing file. Unless numberedOnly is set, base + extension
// itself is taken when it is free; otherwise base + n + extension for the smallest free n = 1, 2, 3, ...
QString UniqueFileName(const QString& base, const QString& extension, bool numberedOnly);
