#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// A new program file that its publisher vouched for: the signed control file beside it lists the file's
// name, size and SHA-256 for a target of the old program's file name. The file is read once, through one
// descriptor, and only the bytes that were checked are handed on, so it cannot be swapped between the
// check and the copy.
class TVouchedFile
{
public:
    // Reads and checks aNewPath for replacing aOldPath. The reason of a refusal goes to aRefusal.
    static std::optional<TVouchedFile> Read(const QString& aNewPath, const QString& aOldPath,
                                            const QByteArray& aPublicKey, QString& aRefusal);

    ~TVouchedFile();
    TVouchedFile(TVouchedFile&& aOther) noexcept;
    TVouchedFile& operator=(TVouchedFile&&) = delete;
    TVouchedFile(const TVouchedFile&) = delete;
    TVouchedFile& operator=(const TVouchedFile&) = delete;

    const QByteArray& Content() const { return fContent; }
    mode_t Mode() const { return fMode; }

    // Deletes the new file, as long as its name in its folder still stands for the file that was read.
    bool Remove() const;

private:
    TVouchedFile(int aFolder, QByteArray aName, QByteArray aContent, mode_t aMode, dev_t aDevice,
                 ino_t aInode);

    int fFolder;
    QByteArray fName;
    QByteArray fContent;
    mode_t fMode;
    dev_t fDevice;
    ino_t fInode;
};
