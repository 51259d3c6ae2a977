#include "update_tool/update_progress_form.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanta Client updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvanta Client updater"));
    TUpdateProgressForm window;
    window.FormCreate(QApplication::arguments());
    return QApplication::exec();
}
