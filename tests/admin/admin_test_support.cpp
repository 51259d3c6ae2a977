#include "admin_test_support.h"

#include "admin/session/login_form.h"
#include "admin/session/self_update.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace admin_test {

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "admin_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    Q_UNUSED(application);
}

void ResetApplicationQuit()
{
    // The application's own loop clears the quit flag when it ends; a zero timer ends it at once.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

std::vector<QStringList> ReadCsvRecords(const QByteArray& csv)
{
    // The reader takes the bytes as they are (newline=''), so a line break inside a quoted field is
    // the field's own, and gives every record as one line of JSON.
    const QString script =
        QStringLiteral("import csv, io, json, sys\n"
                       "text = io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', newline='')\n"
                       "print(json.dumps(list(csv.reader(text, delimiter=';'))))\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.write(csv);
    python.closeWriteChannel();
    const bool finished = python.waitForFinished(60000);
    EXPECT_TRUE(finished && python.exitCode() == 0) << python.readAllStandardError().toStdString();
    std::vector<QStringList> records;
    for (const QJsonValue record : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue field : record.toArray())
            fields << field.toString();
        records.push_back(fields);
    }
    return records;
}

TemporaryUser::TemporaryUser()
{
    const QDir root(FRoot.path());
    for (const char* folder : {"home", "config", "data", "runtime", "common", "system", "programs", "xdg"})
        root.mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", root.filePath(QStringLiteral("xdg")).toUtf8());
    qputenv("ORVANTA_COMMON_DATA_DIR", root.filePath(QStringLiteral("common")).toUtf8());
    qputenv("ORVANTA_SYSTEM_DIR", root.filePath(QStringLiteral("system")).toUtf8());
    qputenv("ORVANTA_PROGRAM_FILES_DIR", root.filePath(QStringLiteral("programs")).toUtf8());
}

QString TemporaryUser::CacheFolder() const
{
    return FRoot.filePath(QStringLiteral("data/Orvanta/Temp"));
}

QString TemporaryUser::TracingFolder() const
{
    return FRoot.filePath(QStringLiteral("common/Orvanta/Tracing"));
}

QString TemporaryUser::DocsFolder() const
{
    return FRoot.filePath(QStringLiteral("home/Documents/Orvanta"));
}

QString TemporaryUser::SettingsFile() const
{
    return FRoot.filePath(QStringLiteral("config/Veltrane/Mirevault.conf"));
}

void TemporaryUser::SetServer(const QString& internalAddress, int port, const QString& publicAddress)
{
    platform::SettingsStore store(platform::SettingsScope::User);
    store.writeString(QStringLiteral("OVTServer"), internalAddress);
    store.writeString(QStringLiteral("XVPublicService"), publicAddress);
    store.writeInteger(QStringLiteral("AdminRecPort"), port);
    // Every sign-in checks for an update: a closed loopback port answers at once, without a name lookup.
    store.writeString(SelfUpdate::BaseAddressSetting, QStringLiteral("http://127.0.0.1:1"));
    store.sync();
}

SampleServer::SampleServer(const QStringList& arguments)
    : FProcess(QStringList{QStringLiteral("--log"), FLogFolder.filePath(QStringLiteral("received.jsonl"))} +
               arguments)
{}

std::vector<QJsonObject> SampleServer::Received() const
{
    std::vector<QJsonObject> lines;
    QFile log(FLogFolder.filePath(QStringLiteral("received.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            lines.push_back(document.object());
    }
    return lines;
}

QStringList SampleServer::ReceivedMessages() const
{
    QStringList messages;
    for (const QJsonObject& line : Received())
        messages << line.value(QStringLiteral("message")).toString();
    return messages;
}

bool SampleServer::WaitForMessage(const QString& prefix, int count, std::chrono::milliseconds timeout) const
{
    return WaitFor(
        [&] {
            int seen = 0;
            for (const QString& message : ReceivedMessages())
                seen += message.startsWith(prefix) ? 1 : 0;
            return seen >= count;
        },
        timeout);
}

void ScriptedPrompts::ShowError(const QString& text)
{
    Errors << text;
}

bool ScriptedPrompts::AskYesNo(const QString& text)
{
    Questions << text;
    if (YesNoAnswers.empty())
        return false;
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
}

bool ScriptedPrompts::InputQuery(const QString& caption, const QStringList& prompts, QStringList& values)
{
    Q_UNUSED(prompts);
    InputCaptions << caption;
    InputValuesShown.push_back(values);
    if (InputAnswers.empty())
        return false;
    const std::optional<QStringList> answer = InputAnswers.front();
    InputAnswers.pop_front();
    if (!answer)
        return false;
    values = *answer;
    return true;
}

std::optional<QString> ScriptedPrompts::AskSaveFileName(const QString& title, const QString& filter,
                                                        const QString& defaultSuffix,
                                                        const QString& initialPath)
{
    SaveDialogs.push_back({title, filter, defaultSuffix, initialPath});
    if (SaveAnswers.empty())
        return std::nullopt;
    const std::optional<QString> answer = SaveAnswers.front();
    SaveAnswers.pop_front();
    return answer;
}

TLoginForm* OpenLoginForm()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TLoginForm*>(widget); form != nullptr && form->isVisible())
            return form;
    }
    return nullptr;
}

LoginDriver::LoginDriver(QString userName, QString password, int okAnswers)
    : FUserName(std::move(userName)), FPassword(std::move(password)), FOkAnswers(okAnswers)
{
    QObject::connect(&FTimer, &QTimer::timeout, [this] { AnswerWhenOpen(); });
    FTimer.start(20);
}

void LoginDriver::AnswerWhenOpen()
{
    if (TLoginForm* form = OpenLoginForm()) {
        if (++FAnswered > FOkAnswers) {
            form->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
        } else {
            form->findChild<QLineEdit*>(QStringLiteral("UserName"))->setText(FUserName);
            form->findChild<QLineEdit*>(QStringLiteral("Password"))->setText(FPassword);
            form->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
        }
    }
}

} // namespace admin_test
