#include "update_tool/update_progress_form.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    // Every argument as the process received it: QApplication takes its own switches out of argv.
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanta Client updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvanta Client updater"));
    TUpdateProgressForm window;
    window.FormCreate(arguments);
    return QApplication::exec();
}
