#pragma once

#include <QString>
#include <optional>
#include <vector>

// A folder whose program files the service may replace, with the macro that names it in the target
// paths of a control file ("{OVTCLIENT}" and so on).
struct TProductFolder
{
    QString macro;
    QString path; // absolute, normalised
};

// The product folders: those that "Orvanta.ini" (section "Folders") names, or their defaults; the client
// folder defaults to the service's own folder (aServiceFolder). Read afresh at every call, and only from an
// "Orvanta.ini" that only root can change: nothing when it is not; the reason goes to aRefusal.
std::optional<std::vector<TProductFolder>> ProductFolders(const QString& aServiceFolder, QString& aRefusal);

// aPath as an absolute path with every "//" taken as "/" and without a trailing "/"; nothing when it is not
// absolute or holds a "." or ".." component.
std::optional<QString> NormalisedPath(const QString& aPath);

// The product folder in which the normalised path aPath lies, as text: the innermost one when folders
// lie in each other; nothing when it lies in none.
std::optional<TProductFolder> FolderHolding(const QString& aPath,
                                            const std::vector<TProductFolder>& aFolders);

// Whether a control file's target path aTarget names the normalised path aPath in aPath's own product
// folder (the one FolderHolding finds): its leading folder macro stands for that folder, and the rest of
// it for the path below.
bool TargetNames(const QString& aTarget, const QString& aPath, const std::vector<TProductFolder>& aFolders);

// Whether aPath is a regular file and no link.
bool IsPlainFile(const QString& aPath);
