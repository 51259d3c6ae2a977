#pragma once

#include <QString>
#include <QStringList>

// The folders whose program files the service may replace: the folders of the product's programs
// that "Orvanta.ini" (section "Folders") names or their defaults, and the service's own folder
// (aServiceFolder). Read afresh at every call.
QStringList ProductFolders(const QString& aServiceFolder);

// Whether aOldPath may be replaced: it lies in one of aFolders (or below), its folder exists, and it
// is a regular file or does not exist yet; a link is refused.
bool IsReplaceableProgramPath(const QString& aOldPath, const QStringList& aFolders);

// Whether aPath is a regular file and no link.
bool IsPlainFile(const QString& aPath);
