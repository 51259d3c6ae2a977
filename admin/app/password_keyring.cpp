#include "admin/app/password_keyring.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

const QString keyringService = QStringLiteral("Veltrane/Mirevault");
const QString passwordKey = QStringLiteral("LastUserPass");

// Runs one keyring job to its end; true when the keyring answered without error.
bool runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false); // never a plain-text file in place of the keyring
    job.setKey(passwordKey);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // Started from the loop, so a job that finishes at once still ends it.
    QTimer::singleShot(0, &job, [&job] { job.start(); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return job.error() == QKeychain::NoError;
}

} // namespace

std::optional<QString> DesktopKeyring::readPassword()
{
    QKeychain::ReadPasswordJob job(keyringService);
    if (!runJob(job))
        return std::nullopt;
    return job.textData();
}

bool DesktopKeyring::writePassword(const QString& password)
{
    QKeychain::WritePasswordJob job(keyringService);
    job.setTextData(password);
    return runJob(job);
}

void DesktopKeyring::deletePassword()
{
    QKeychain::DeletePasswordJob job(keyringService);
    runJob(job);
}
