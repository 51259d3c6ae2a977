#pragma once

#include "admin/app/password_keyring.h"
#include "admin/app/user_prompts.h"
#include "admin/program_entry.h"
#include "admin/session/main_form.h"
#include "sample_queue_server_process.h"

#include <QAction>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

class TLoginForm;

namespace admin_test {

// The application object of the test program, created on first use.
void EnsureApplication();

// Clears a quit request left by an earlier test (the program's terminate request calls
// QCoreApplication::exit, which makes every later modal dialog of the process return at once) and
// handles the events that test left behind. Call only outside any event loop.
void ResetApplicationQuit();

// Processes events until the condition holds; false when it still fails after the timeout.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The file's content; empty when it cannot be read.
QByteArray ReadFile(const QString& path);
// Writes the content as the whole file, failing the test when it cannot.
void WriteFile(const QString& path, const QByteArray& content);

// The records of a ";"-separated CSV text as a real CSV reader reads it (python3's csv module, quoting as
// RFC 4180 has it), each a list of fields; empty, failing the test, when the reader fails.
std::vector<QStringList> ReadCsvRecords(const QByteArray& csv);

// A user whose folders all lie in one temporary folder: HOME, the XDG folders and the product's
// system, common data and program files folders point there, so every test starts from nothing.
class TemporaryUser
{
public:
    TemporaryUser();

    QString Root() const { return FRoot.path(); }
    QString CacheFolder() const;
    QString TracingFolder() const;
    QString DocsFolder() const;
    QString SettingsFile() const;
    // Writes the server values the program reads at start, and an update site that refuses at once.
    void SetServer(const QString& internalAddress, int port, const QString& publicAddress = {});

private:
    QTemporaryDir FRoot;
};

// The sample queue server, started on a free loopback port with a log of what it received.
class SampleServer
{
public:
    explicit SampleServer(const QStringList& arguments = {});

    int Port() const { return FProcess.Port(); }
    // The messages received so far, oldest first; each as the server logged it.
    std::vector<QJsonObject> Received() const;
    QStringList ReceivedMessages() const;
    bool WaitForMessage(const QString& prefix, int count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    QTemporaryDir FLogFolder;
    SampleQueueServerProcess FProcess;
};

// Answers the message boxes and prompts from scripts and records what was asked.
class ScriptedPrompts : public UserPrompts
{
public:
    void ShowError(const QString& text) override;
    void ShowWarning(const QString& text) override { Warnings << text; }
    void ShowInformation(const QString& text) override { Informations << text; }
    bool AskYesNo(const QString& text) override;
    bool InputQuery(const QString& caption, const QStringList& prompts, QStringList& values) override;
    void Beep() override { ++Beeps; }
    std::optional<QString> AskSaveFileName(const QString& title, const QString& filter,
                                           const QString& defaultSuffix, const QString& initialPath) override;
    bool OpenDocument(const QString& path) override
    {
        OpenedDocuments << path;
        return DesktopOpens;
    }
    bool OpenWebPage(const QUrl& address) override
    {
        OpenedPages << address;
        return DesktopOpens;
    }

    // Answers of AskYesNo, in order; "No" when none is left.
    std::deque<bool> YesNoAnswers;
    // Answers of InputQuery, in order; nullopt stands for Cancel, as does an empty script.
    std::deque<std::optional<QStringList>> InputAnswers;
    // Answers of AskSaveFileName, in order; nullopt stands for Cancel, as does an empty script.
    std::deque<std::optional<QString>> SaveAnswers;

    QStringList Errors;
    QStringList Warnings;
    QStringList Informations;
    // Each save dialog as title, filter, default suffix and initial path.
    std::vector<QStringList> SaveDialogs;
    QStringList OpenedDocuments;
    QList<QUrl> OpenedPages;
    // Whether the desktop has a program to open documents and web pages with.
    bool DesktopOpens = true;
    QStringList Questions;
    QStringList InputCaptions;
    std::vector<QStringList> InputValuesShown;
    int Beeps = 0;
};

// A keyring in memory: the desktop keyring service does not run on the test machine.
class MemoryKeyring : public PasswordKeyring
{
public:
    std::optional<QString> readPassword() override { return Saved; }
    bool writePassword(const QString& password) override
    {
        Saved = password;
        return true;
    }
    void deletePassword() override { Saved.reset(); }

    std::optional<QString> Saved;
};

// The sign-in dialog when it is open.
TLoginForm* OpenLoginForm();

// Signs in through the real dialog whenever it opens: types the name and password and presses OK, and
// after okAnswers times presses Cancel instead. Runs from the event loop, so it also answers a dialog
// opened inside a handler.
class LoginDriver
{
public:
    LoginDriver(QString userName, QString password, int okAnswers = 1000);

    int TimesAnswered() const { return FAnswered; }

private:
    void AnswerWhenOpen();

    QString FUserName;
    QString FPassword;
    int FOkAnswers;
    int FAnswered = 0;
    QTimer FTimer;
};

// The program in this process with its own user folders, against the sample queue server.
class AdminSessionTest : public ::testing::Test
{
protected:
    AdminSessionTest()
    {
        EnsureApplication();
        ResetApplicationQuit();
    }

    ~AdminSessionTest() override
    {
        Form.reset();
        Server.reset();
    }

    void StartServer(const QStringList& arguments = {})
    {
        Server = std::make_unique<SampleServer>(arguments);
        User.SetServer(QStringLiteral("127.0.0.1"), Server->Port());
    }

    void StartProgram() { Form = StartMainForm(Prompts, Keyring); }

    // Signs in as the sample server's user and waits for the first download to end.
    void SignIn(const QStringList& serverArguments = {})
    {
        StartServer(serverArguments);
        LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
        StartProgram();
        ASSERT_TRUE(WaitFor([&] { return Form->isVisible(); }));
        ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    }

    QAction* Command(const char* name) const { return Form->findChild<QAction*>(QString::fromLatin1(name)); }

    QStringList MessagesStartingWith(const QString& prefix) const
    {
        return Server->ReceivedMessages().filter(
            QRegularExpression(u'^' + QRegularExpression::escape(prefix)));
    }

    QString SettingsText() const
    {
        QFile file(User.SettingsFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TemporaryUser User;
    ScriptedPrompts Prompts;
    MemoryKeyring Keyring;
    std::unique_ptr<SampleServer> Server;
    std::unique_ptr<TZZ_Main_Form> Form;
};

} // namespace admin_test
