#pragma once

#include <QPalette>
#include <QString>
#include <optional>

// Reads a palette file of "Role=#rrggbb" lines (blank lines and lines starting with "#" skipped);
// nullopt when the file cannot be read or a line names no colour role or no colour.
std::optional<QPalette> ReadPaletteFile(const QString& fileName);

// Applies the visual style "Light" that the program carries as a resource: the Fusion style with a
// light palette. False, leaving the default look, when it cannot be applied.
bool ApplyLightStyle();
