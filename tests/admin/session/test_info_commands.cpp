#include "admin/session/info_commands.h"
#include "admin_test_support.h"
#include "platform/settings_store.h"
#include "transport/folder_lookups.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace admin_test;

namespace {

class RecordingShell : public InfoShell
{
public:
    bool OpenUrl(const QUrl& address) override
    {
        Opened << address;
        return BrowserOpens;
    }
    void ShowInformation(const QString& text) override { Information << text; }

    bool BrowserOpens = true;
    QList<QUrl> Opened;
    QStringList Information;
};

TEST(InfoCommandsTest, EachButtonOpensItsPageAndSaysSoWhenNoBrowserCan)
{
    for (const bool browserOpens : {true, false}) {
        SCOPED_TRACE(browserOpens);
        RecordingShell shell;
        shell.BrowserOpens = browserOpens;
        InfoCommands commands(shell, {"https://help.test/a", "https://help.test/b", "https://www.test/"},
                              "8.1.3.3");
        commands.HelpbuttonClick();
        commands.FeatureRequestButtonClick();
        commands.dxBarButton3Click();
        EXPECT_EQ(shell.Opened, (QList<QUrl>{QUrl("https://help.test/a"), QUrl("https://help.test/b"),
                                             QUrl("https://www.test/")}));
        const QStringList unopened{"No web browser is set up to open\rhttps://help.test/a",
                                   "No web browser is set up to open\rhttps://help.test/b",
                                   "No web browser is set up to open\rhttps://www.test/"};
        EXPECT_EQ(shell.Information, browserOpens ? QStringList() : unopened);
    }
}

TEST(InfoCommandsTest, AboutShowsTheProgramsVersion)
{
    EnsureApplication();
    // The test program carries the program's version block, read back as the program reads its own.
    const QString version = GetFileVersionStr(QCoreApplication::applicationFilePath());
    ASSERT_EQ(version, "8.1.3.3");
    for (const QString& appVersion : {version, QString()}) {
        RecordingShell shell;
        InfoCommands(shell, DefaultInfoAddresses(), appVersion).dxBarButton2Click();
        ASSERT_EQ(shell.Information.size(), 1);
        EXPECT_TRUE(shell.Information[0].endsWith("version : " + appVersion))
            << shell.Information[0].toStdString();
        EXPECT_TRUE(shell.Opened.isEmpty());
    }
}

TEST(InfoCommandsTest, AddressesAreUserSettingsWithTheProductPagesByDefault)
{
    TemporaryUser user;
    platform::SettingsStore store(platform::SettingsScope::User);
    const InfoAddresses defaults = ReadInfoAddresses(store);
    EXPECT_EQ(defaults.OnlineHelp, DefaultInfoAddresses().OnlineHelp);
    EXPECT_EQ(defaults.FeatureRequest, DefaultInfoAddresses().FeatureRequest);
    EXPECT_EQ(defaults.Website, DefaultInfoAddresses().Website);
    for (const QString& address : {defaults.OnlineHelp, defaults.FeatureRequest, defaults.Website}) {
        const QUrl url(address, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << address.toStdString();
        EXPECT_EQ(url.scheme(), "https");
    }

    store.writeString(OnlineHelpSetting, " https://intranet.test/help ");
    store.writeString(FeatureRequestSetting, "");
    ASSERT_TRUE(store.sync());
    const platform::SettingsStore reread(platform::SettingsScope::User);
    const InfoAddresses read = ReadInfoAddresses(reread);
    EXPECT_EQ(read.OnlineHelp, "https://intranet.test/help");
    EXPECT_EQ(read.FeatureRequest, DefaultInfoAddresses().FeatureRequest);
    EXPECT_EQ(read.Website, DefaultInfoAddresses().Website);
}

} // namespace
