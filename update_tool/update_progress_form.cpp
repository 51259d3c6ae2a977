#include "update_tool/update_progress_form.h"

#include "update_tool/copy_files_animation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QScreen>

TUpdateProgressForm::TUpdateProgressForm()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      Animate1(new CopyFilesAnimation(this)), m_environment(this),
      m_run(m_environment, QApplication::applicationDirPath() + QLatin1Char('/'))
{
    setFixedSize(302, 90);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    auto* Shape1 = new QFrame(this);
    Shape1->setGeometry(rect());
    Shape1->setAutoFillBackground(true);
    Shape1->setBackgroundRole(QPalette::Window);
    Shape1->lower();

    Animate1->setGeometry(12, 16, 272, 60);
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TUpdateProgressForm::FormCreate(const QStringList& arguments)
{
    Animate1->start();
    show();
    m_run.FormCreate(arguments);
}

void TUpdateProgressForm::closeEvent(QCloseEvent* event)
{
    m_run.FormClose();
    event->accept();
}
