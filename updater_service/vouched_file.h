#pragma once

#include "platform/update_control_file.h"
#include "updater_service/fd_files.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/stat.h>

// A new program file that its publisher vouched for: the signed control file beside it lists the file's
// name, size and SHA-256 for the target of the old program. The file is read once, through one
// descriptor, and only the bytes that were checked are handed on, so it cannot be swapped between the
// check and the copy.
class TVouchedFile
{
public:
    // Whether a control file's entry stands for the old program (by its target).
    using TTargetCheck = std::function<bool(const platform::UpdateFileEntry& aEntry)>;

    // Reads and checks aNewPath for the old program that aIsForOld recognises. The reason of a refusal
    // goes to aRefusal.
    static std::optional<TVouchedFile> Read(const QString& aNewPath, const TTargetCheck& aIsForOld,
                                            const QByteArray& aPublicKey, QString& aRefusal);

    ~TVouchedFile() = default;
    TVouchedFile(TVouchedFile&&) noexcept = default;
    TVouchedFile& operator=(TVouchedFile&&) = delete;
    TVouchedFile(const TVouchedFile&) = delete;
    TVouchedFile& operator=(const TVouchedFile&) = delete;

    const QByteArray& Content() const { return fContent; }
    // The control file's entry that lists the file.
    const platform::UpdateFileEntry& Entry() const { return fEntry; }

    // Deletes the new file, as long as its name in its folder still stands for the file that was read.
    bool Remove() const;

private:
    TVouchedFile(TDescriptor aFolder, QByteArray aName);

    TDescriptor fFolder;
    QByteArray fName;
    QByteArray fContent;
    platform::UpdateFileEntry fEntry;
    dev_t fDevice = 0;
    ino_t fInode = 0;
};
