#pragma once

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// A file planted in a shared folder under a name a program wants, as another user would: it holds
// "planted\r\n" and has the owner (user and group) and mode given.
inline void PlantFile(const QString& aPath, uid_t aOwner, mode_t aMode)
{
    QFile file(aPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("planted\r\n");
    file.close();
    ASSERT_EQ(::chown(QFile::encodeName(aPath).constData(), aOwner, aOwner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(aPath).constData(), aMode), 0);
}
