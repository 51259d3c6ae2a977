#include "updater_service/service_application.h"

#include "updater_service/orvanta_updater_service.h"
#include "updater_service/service_unit.h"
#include "updater_service/signal_stop_request.h"
#include "updater_service/trace_thread.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <systemd/sd-daemon.h>
#include <thread>

namespace {

bool HasSwitch(const QStringList& aArguments, const QString& aName)
{
    return std::any_of(aArguments.begin(), aArguments.end(), [&](const QString& argument) {
        return (argument.startsWith('/') || argument.startsWith('-')) &&
               argument.mid(1).compare(aName, Qt::CaseInsensitive) == 0;
    });
}

int Report(const QString& aFailure, bool aSilent, const char* aSuccess)
{
    if (!aSilent) {
        if (aFailure.isEmpty())
            std::printf("%s\n", aSuccess);
        else
            std::fprintf(stderr, "%s\n", qPrintable(aFailure));
    }
    return aFailure.isEmpty() ? 0 : 1;
}

int RunService(QCoreApplication& aApplication, TStopRequestSource& aStopRequests)
{
    TUpdaterServiceOptions options;
    options.exeDir = QCoreApplication::applicationDirPath();
    options.createTraceWriter = [](const QString& aTraceFolder) {
        return std::make_unique<TTraceThread>(aTraceFolder, QStringLiteral("Vigilo_"), QStringLiteral("1.1"));
    };
    Torvantaupdaterservice service(&aApplication, aStopRequests, options);

    std::thread serviceThread([&] {
        bool started = true;
        service.ServiceStart(started);
        if (started) {
            sd_notify(0, "READY=1");
            service.ServiceExecute();
        }
        // By name, not with a functor: the functor's slot object would be shared with the main thread
        // through Qt's own reference count, which ThreadSanitizer cannot see.
        QMetaObject::invokeMethod(&aApplication, "exit", Qt::QueuedConnection, Q_ARG(int, started ? 0 : 1));
    });
    const int exitCode = QCoreApplication::exec();
    serviceThread.join();
    return exitCode;
}

} // namespace

int RunServiceApplication(int argc, char** argv)
{
    // Signals are blocked before any thread starts, so that only the service thread takes them.
    TSignalStopRequests stopRequests;
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool silent = HasSwitch(arguments, QStringLiteral("silent"));
    if (HasSwitch(arguments, QStringLiteral("install")))
        return Report(ServiceUnit::Install(QCoreApplication::applicationFilePath()), silent,
                      "Service installed successfully");
    if (HasSwitch(arguments, QStringLiteral("uninstall")))
        return Report(ServiceUnit::Uninstall(), silent, "Service uninstalled successfully");
    return RunService(application, stopRequests);
}
