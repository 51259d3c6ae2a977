#include "update_tool/desktop_tool_environment.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QWidget>

DesktopToolEnvironment::DesktopToolEnvironment(QWidget* window) : m_window(window) {}

void DesktopToolEnvironment::processEvents()
{
    QApplication::processEvents();
}

void DesktopToolEnvironment::pause(std::chrono::milliseconds duration)
{
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void DesktopToolEnvironment::showMessage(const QString& text)
{
    QMessageBox::information(m_window, QApplication::applicationName(), text);
}

void DesktopToolEnvironment::setCaption(const QString& caption)
{
    m_window->setWindowTitle(caption);
}

void DesktopToolEnvironment::startProgram(const QString& program, const QStringList& arguments)
{
    QProcess::startDetached(program, arguments);
}

// Queued, so that an end asked for before the event loop runs still ends it once it does.
void DesktopToolEnvironment::quit()
{
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
