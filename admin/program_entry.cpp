#include "admin/program_entry.h"

#include "admin/app/light_style.h"
#include "admin/app/password_keyring.h"
#include "admin/app/single_instance.h"
#include "admin/app/user_prompts.h"
#include "admin/session/main_form.h"
#include "platform/termination_signals.h"
#include "transport/folder_lookups.h"

#include <QApplication>
#include <QGuiApplication>

QString ProgramTitle(const QString& appVersion)
{
    return QStringLiteral("Orvanta Tallybook - ") + appVersion;
}

std::unique_ptr<TZZ_Main_Form> StartMainForm(UserPrompts& prompts, PasswordKeyring& keyring)
{
    const QString title = ProgramTitle(GetFileVersionStr(QCoreApplication::applicationFilePath()));
    if (!ApplyLightStyle())
        prompts.ShowError(QStringLiteral("The style \"Light\" could not be applied."));
    // The application's name is the title of its task-bar entry and of its message boxes. It is not set
    // as the display name, which Qt would append to the caption of every other window.
    QCoreApplication::setApplicationName(title);
    auto form = std::make_unique<TZZ_Main_Form>(prompts, keyring);
    form->setWindowTitle(title);
    return form;
}

int RunCallwarden(int argc, char** argv)
{
    QApplication application(argc, argv);
    SingleInstance instance;
    if (instance.RaiseRunningInstance())
        return 0;
    instance.Listen();

    QtUserPrompts prompts;
    DesktopKeyring keyring;
    const std::unique_ptr<TZZ_Main_Form> form = StartMainForm(prompts, keyring);
    // The program lives exactly as long as its main window. That window stays hidden until the server
    // includes the queues, so a box closed before then (the notice of a password the keyring could not
    // keep, an update check) would otherwise be the last window closed and end the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(form.get(), &TZZ_Main_Form::Closed, &application, &QCoreApplication::quit);
    QObject::connect(&instance, &SingleInstance::RaiseRequested, form.get(), [window = form.get()] {
        // Before the sign-in the window is hidden and stays so.
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    });
    if (form->TerminateRequested())
        return 0;
    // Ctrl+C in a terminal or the end of the session closes the open dialogs and the window as its user
    // would: the recording cache is emptied and the grid's layout kept.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::Received, form.get(), &TZZ_Main_Form::EndSession);
    return QApplication::exec();
}
