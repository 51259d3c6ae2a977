#include "transport/folder_lookups.h"

#include "platform/standard_folders.h"
#include "platform/version_info.h"

QString GetTempDirectory()
{
    return platform::tempFolder();
}

QString GetSpecialFolder(int csidl)
{
    switch (csidl) {
    case CSIDL_PERSONAL:
        return platform::documentsFolder();
    case CSIDL_LOCAL_APPDATA:
        return platform::localAppDataFolder();
    case CSIDL_COMMON_APPDATA:
        return platform::commonAppDataFolder();
    case CSIDL_PROGRAM_FILESX86:
        return platform::programFilesFolder();
    default:
        return {};
    }
}

QString GetSystemFolder()
{
    return platform::systemFolder();
}

QString GetFileVersionStr(const QString& fileName)
{
    return platform::readVersionBlock(fileName).value(QStringLiteral("FileVersion"));
}
