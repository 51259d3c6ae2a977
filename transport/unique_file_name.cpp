#include "transport/unique_file_name.h"

#include <QFile>
#include <sys/stat.h>

namespace {

// A dangling link counts as taken too: its name is in use.
bool nameTaken(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

QString UniqueFileName(const QString& base, const QString& extension, bool numberedOnly)
{
    if (!numberedOnly && !nameTaken(base + extension))
        return base + extension;
    for (qint64 number = 1;; ++number) {
        const QString candidate = base + QString::number(number) + extension;
        if (!nameTaken(candidate))
            return candidate;
    }
}
