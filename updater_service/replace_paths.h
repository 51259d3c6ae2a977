#pragma once

#include <QString>
#include <optional>
#include <vector>

// A folder whose program files the service may replace, with the macro that names it in the target
// paths of a control file ("{OVTCLIENT}" and so on).
struct TProductFolder
{
    QString macro;
    QString path;      // absolute, normalised, through no link when it could be resolved
    QString namedPath; // as "Orvanta.ini" or the default names it, normalised; may lead through root's links
};

// The product folders: those that "Orvanta.ini" (section "Folders") names, or their defaults; the client
// folder defaults to the service's own folder (aServiceFolder). Read afresh at every call, and only from an
// "Orvanta.ini" that only root can change: nothing when it is not; the reason goes to aRefusal. A folder
// named through links that only root can change is known by its real path too, the one a program
// finds for itself.
std::optional<std::vector<TProductFolder>> ProductFolders(const QString& aServiceFolder, QString& aRefusal);

// aPath as an absolute path with every "//" taken as "/" and without a trailing "/"; nothing when it is not
// absolute or holds a "." or ".." component.
std::optional<QString> NormalisedPath(const QString& aPath);

// The normalised path aPath with the product folder it lies in (the innermost one by its name) written as
// that folder's real path, so that a file has one path however the request names its folder; aPath
// itself when it lies in none.
QString ThroughRealFolders(const QString& aPath, const std::vector<TProductFolder>& aFolders);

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
