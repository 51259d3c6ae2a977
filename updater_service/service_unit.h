#pragma once

#include <QString>

// The systemd unit of the updater service, "orvantaupdaterservice.service": written and removed by the
// program itself for its "/install" and "/uninstall" switches. The unit folder is
// /etc/systemd/system, or $ORVANTA_SYSTEMD_UNIT_DIR when set.
namespace ServiceUnit {

QString UnitName();
QString UnitFolder();

// Writes the unit that runs aProgramPath and starts with the computer, and tells systemd.
// Returns the reason of a failure, or an empty text.
QString Install(const QString& aProgramPath);
// Withdraws the unit from the computer's start, removes it and tells systemd.
QString Uninstall();

} // namespace ServiceUnit
