#pragma once

#include <QString>
#include <QUrl>

namespace platform {
class SettingsStore;
}

// Where the "Help" tab's web pages open, and the information box, answered by tests.
class InfoShell
{
public:
    virtual ~InfoShell() = default;
    // Opens the address in the user's default web browser; false when nothing could open it.
    virtual bool OpenUrl(const QUrl& address) = 0;
    // An information box with an OK button, waiting until the user closes it.
    virtual void ShowInformation(const QString& text) = 0;
};

// The web pages of the "Help" tab: user settings, with the product's own pages by default.
struct InfoAddresses
{
    QString OnlineHelp;
    QString FeatureRequest;
    QString Website;
};

inline const QString OnlineHelpSetting = QStringLiteral("OnlineHelpURL");
inline const QString FeatureRequestSetting = QStringLiteral("FeatureRequestURL");
inline const QString WebsiteSetting = QStringLiteral("WebsiteURL");

InfoAddresses DefaultInfoAddresses();
// The addresses of the store, each falling back to its default when absent or empty.
InfoAddresses ReadInfoAddresses(const platform::SettingsStore& store);

// The about box's text for the program's version; ends in "version : " when the version is unknown.
QString AboutText(const QString& appVersion);

// The commands of the "Help" tab.
class InfoCommands
{
public:
    InfoCommands(InfoShell& shell, InfoAddresses addresses, QString appVersion);

    // The three pages; when no browser can be asked to open one, an information box says so.
    void HelpbuttonClick();           // "Online help"
    void FeatureRequestButtonClick(); // "Post feature request"
    void dxBarButton3Click();         // "Veltrane"
    void dxBarButton2Click();         // "About"

private:
    void Open(const QString& address);

    InfoShell& FShell;
    InfoAddresses FAddresses;
    QString FAppVersion;
};
