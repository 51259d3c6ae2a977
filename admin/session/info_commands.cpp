#include "admin/session/info_commands.h"

#include "platform/settings_store.h"

InfoAddresses DefaultInfoAddresses()
{
    return {QStringLiteral("https://www.veltrane.com/orvanta/help"),
            QStringLiteral("https://www.veltrane.com/orvanta/feature-requests"),
            QStringLiteral("https://www.veltrane.com")};
}

namespace {

QString AddressSetting(const platform::SettingsStore& store, const QString& name, const QString& fallback)
{
    const std::optional<QString> value = store.readString(name);
    return value && !value->trimmed().isEmpty() ? value->trimmed() : fallback;
}

} // namespace

InfoAddresses ReadInfoAddresses(const platform::SettingsStore& store)
{
    const InfoAddresses defaults = DefaultInfoAddresses();
    return {AddressSetting(store, OnlineHelpSetting, defaults.OnlineHelp),
            AddressSetting(store, FeatureRequestSetting, defaults.FeatureRequest),
            AddressSetting(store, WebsiteSetting, defaults.Website)};
}

QString AboutText(const QString& appVersion)
{
    return QStringLiteral("Orvanta Recording Administrator\nversion : ") + appVersion;
}

InfoCommands::InfoCommands(InfoShell& shell, InfoAddresses addresses, QString appVersion)
    : FShell(shell), FAddresses(std::move(addresses)), FAppVersion(std::move(appVersion))
{}

void InfoCommands::HelpbuttonClick()
{
    Open(FAddresses.OnlineHelp);
}

void InfoCommands::FeatureRequestButtonClick()
{
    Open(FAddresses.FeatureRequest);
}

void InfoCommands::dxBarButton3Click()
{
    Open(FAddresses.Website);
}

void InfoCommands::dxBarButton2Click()
{
    FShell.ShowInformation(AboutText(FAppVersion));
}

void InfoCommands::Open(const QString& address)
{
    // Whether the page loads is the browser's business; a desktop without one is said.
    if (!FShell.OpenUrl(QUrl(address, QUrl::StrictMode)))
        FShell.ShowInformation(QStringLiteral("No web browser is set up to open") + QStringLiteral("\r") +
                               address);
}
