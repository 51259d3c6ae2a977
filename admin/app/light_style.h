#pragma once

#include <QPalette>
#include <QString>
#include <optional>

// Reads a palette file of "Role=#rrggbb" lines, which set the role in every colour group, and
// "Group:Role=#rrggbb" lines, which set it in one group (as "Disabled:Text"); later lines win. Blank lines
// and lines starting with "#" are skipped. Nullopt when the file cannot be read or a line names no colour
// group, role or colour.
std::optional<QPalette> ReadPaletteFile(const QString& fileName);

// Applies the visual style "Light" that the program carries as a resource: the Fusion style with a
// light palette. False, leaving the default look, when it cannot be applied.
bool ApplyLightStyle();
