#include "updater_service/local_address.h"

#include <QHostAddress>
#include <QNetworkInterface>

bool IsLocalAddress(const QString& aAddress)
{
    const QHostAddress address(aAddress);
    if (address.isNull())
        return false;
    if (address.isLoopback())
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [&](const QHostAddress& ownAddress) {
        return ownAddress.isEqual(address, QHostAddress::TolerantConversion);
    });
}
