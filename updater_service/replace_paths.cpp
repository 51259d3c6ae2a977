#include "updater_service/replace_paths.h"

#include "platform/settings_store.h"
#include "transport/folder_lookups.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct TFolderKey
{
    const char* key;
    const char* defaultBelowProgramFiles; // null: the service's own folder
};

const TFolderKey kFolderKeys[] = {
    {"Client", nullptr},
    {"Shared", "Veltrane Orvanta/Shared"},
    {"Wallboard", "Veltrane Orvanta/Wallboard"},
    {"Administrator", "Veltrane Orvanta/Administrator"},
};

bool IsInside(const QString& aPath, const QString& aFolder)
{
    return aPath == aFolder || aPath.startsWith(aFolder.endsWith('/') ? aFolder : aFolder + '/');
}

} // namespace

QStringList ProductFolders(const QString& aServiceFolder)
{
    const QString iniFile = GetSystemFolder() + QStringLiteral("/Orvanta.ini");
    QStringList folders{aServiceFolder};
    for (const TFolderKey& folder : kFolderKeys) {
        const QString value = platform::readIniValue(iniFile, "Folders", folder.key).value_or(QString());
        if (!value.isEmpty())
            folders.append(value);
        else if (folder.defaultBelowProgramFiles)
            folders.append(GetSpecialFolder(CSIDL_PROGRAM_FILESX86) + folder.defaultBelowProgramFiles);
        else
            folders.append(aServiceFolder);
    }
    folders.removeDuplicates();
    return folders;
}

bool IsReplaceableProgramPath(const QString& aOldPath, const QStringList& aFolders)
{
    const QFileInfo old(aOldPath);
    if (!old.isAbsolute() || old.isSymLink() || (old.exists() && !old.isFile()))
        return false;
    const QString folder = QFileInfo(old.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    for (const QString& productFolder : aFolders) {
        const QString canonical = QFileInfo(productFolder).canonicalFilePath();
        if (!canonical.isEmpty() && IsInside(folder, canonical))
            return true;
    }
    return false;
}

bool IsPlainFile(const QString& aPath)
{
    const QFileInfo info(aPath);
    return !info.isSymLink() && info.isFile();
}
