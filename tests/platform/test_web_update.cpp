#include "platform/update_control_file.h"
#include "platform/web_update.h"
#include "platform/web_update_wizard.h"
#include "web_update_test_site.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using platform::UpdateControl;
using platform::UpdateFileEntry;
using platform::WebUpdate;
using web_update_test::fileSection;
using web_update_test::SigningKey;
using web_update_test::UpdateProxy;
using web_update_test::UpdateSite;

namespace {

const QString ProxyUser = QStringLiteral("proxyuser-h9");
const QString ProxyPassword = QStringLiteral("pw-Secret-77");
const std::string ControlPath = "/autoupdate/ovtcallwarden8100.INF";
const QByteArray NewProgram = "the new program file\n";
const QByteArray NewData = "data file of the update\n";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The usual update: the program itself and a data file in a subfolder.
QByteArray controlText(const QString& siteBase, const QByteArray& header = "[Update]\nSilentRestart=0\n")
{
    return header +
           fileSection(1, QStringLiteral("Callwarden"), QStringLiteral("files/Callwarden"),
                       QStringLiteral("{DIR}/Callwarden"), QStringLiteral("8.1.3.4"), NewProgram, true) +
           fileSection(2, QStringLiteral("Data"), siteBase + QStringLiteral("/files/data.dat"),
                       QStringLiteral("{DIR}/lib/data.dat"), QStringLiteral("1.0"), NewData, false);
}

// A web update of a program in a temporary product folder, fetched from a loopback site through a loopback
// proxy that wants credentials. Downloads go to a temporary temp folder.
class WebUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(productFolder()) && QDir().mkpath(tempFolder()));
        qputenv("TMPDIR", QFile::encodeName(tempFolder()));
        update.URL = QUrl(site.baseAddress() + QString::fromStdString(ControlPath));
        update.Proxy = {proxy.address(), ProxyUser, ProxyPassword};
        update.PublicKey = key.publicKey;
        update.OnConvertPrefix = [this](QString& path) {
            path.replace(QStringLiteral("{DIR}"), productFolder());
        };
        update.OnTargetFolders = [this] { return QStringList{productFolder()}; };
        update.OnLog = [this](const QString& line) { log.append(line); };
        update.OnExtractSelfExe = [this](const QString& path) {
            events.append(QStringLiteral("extract"));
            extractedContent = readFile(path);
            extractedPath = path;
        };
        update.OnEndProgram = [this] { events.append(QStringLiteral("end")); };
        update.OnAskRestart = [this] {
            events.append(QStringLiteral("ask"));
            return restartAnswer;
        };
    }

    QString productFolder() const { return root.filePath(QStringLiteral("product")); }
    QString tempFolder() const { return root.filePath(QStringLiteral("tmp")); }

    QByteArray standardControlText(const QByteArray& header = "[Update]\nSilentRestart=0\n") const
    {
        return controlText(site.baseAddress(), header);
    }

    void publish(const QByteArray& controlText)
    {
        site.serve(ControlPath, platform::signControlText(controlText, key.secretKey));
        site.serve("/autoupdate/files/Callwarden", NewProgram);
        site.serve("/files/data.dat", NewData);
    }

    bool checkAndDownload()
    {
        update.StartConnection();
        return update.GetControlFile() && update.GetFileDetails() && update.DownloadUpdate();
    }

    QString allLog() const { return log.join(u'\n'); }

    // Nothing of the update may show up in the program folder or be handed on.
    void expectNothingInstalled() const
    {
        EXPECT_TRUE(events.isEmpty()) << events.join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(productFolder() + QStringLiteral("/lib/data.dat")));
        EXPECT_FALSE(QFile::exists(productFolder() + QStringLiteral("/Callwarden")));
    }

    QTemporaryDir root;
    SigningKey key;
    UpdateSite site;
    UpdateProxy proxy{ProxyUser, ProxyPassword};
    WebUpdate update;
    QStringList log;
    QStringList events;
    QByteArray extractedContent;
    QString extractedPath;
    bool restartAnswer = true;
};

TEST_F(WebUpdateTest, FetchesThroughTheProxyChecksAndInstalls)
{
    publish(standardControlText());
    ASSERT_TRUE(checkAndDownload()) << update.LastError().toStdString();
    EXPECT_EQ(update.DueFiles().size(), 2u);
    ASSERT_TRUE(update.InstallUpdate()) << update.LastError().toStdString();

    EXPECT_EQ(events, (QStringList{"ask", "extract", "end"}));
    EXPECT_EQ(extractedContent, NewProgram);
    EXPECT_TRUE(extractedPath.startsWith(tempFolder() + u'/'));
    EXPECT_TRUE(QFileInfo(extractedPath).isExecutable());
    EXPECT_EQ(readFile(productFolder() + QStringLiteral("/lib/data.dat")), NewData);
    // The program file itself is left to the update tool.
    EXPECT_FALSE(QFile::exists(productFolder() + QStringLiteral("/Callwarden")));
    ASSERT_EQ(update.DueFiles().size(), 1u);
    EXPECT_TRUE(update.DueFiles().front().isSelf);

    const QString base = site.baseAddress();
    EXPECT_EQ(proxy.forwardedTargets(),
              (QStringList{base + QString::fromStdString(ControlPath), base + "/autoupdate/files/Callwarden",
                           base + "/files/data.dat"}));
    EXPECT_EQ(site.userAgents(), QStringList(3, QStringLiteral("TWebUpdate")));
    EXPECT_FALSE(allLog().contains(ProxyUser));
    EXPECT_FALSE(allLog().contains(ProxyPassword));
    EXPECT_FALSE(allLog().contains(QStringLiteral("127.0.0.1")));
}

TEST_F(WebUpdateTest, WrongProxyCredentialsFetchNothingAndStayOutOfTheLog)
{
    publish(standardControlText());
    update.Proxy.password = QStringLiteral("not-the-password");
    update.StartConnection();
    EXPECT_FALSE(update.GetControlFile());
    EXPECT_TRUE(update.LastError().contains(QStringLiteral("407")));
    EXPECT_GE(proxy.refusedRequests(), 1);
    EXPECT_TRUE(site.requestedPaths().isEmpty());
    EXPECT_FALSE(update.GetFileDetails());
    EXPECT_TRUE(update.FileList().empty());
    EXPECT_FALSE(allLog().contains(ProxyUser));
    EXPECT_FALSE(allLog().contains(QStringLiteral("not-the-password")));
}

// A control file or a download that fails its check: nothing is copied and nothing is handed on.
struct TamperCase
{
    const char* name;
    std::function<void(UpdateSite&, const SigningKey&)> tamper;
    bool downloadsAttempted;
};

void PrintTo(const TamperCase& tamperCase, std::ostream* out)
{
    *out << tamperCase.name;
}

class TamperedUpdateTest : public WebUpdateTest, public ::testing::WithParamInterface<TamperCase>
{
};

TEST_P(TamperedUpdateTest, NothingIsInstalledOrRun)
{
    publish(standardControlText());
    GetParam().tamper(site, key);
    EXPECT_FALSE(checkAndDownload());
    EXPECT_FALSE(update.LastError().isEmpty());
    EXPECT_FALSE(update.InstallUpdate());
    expectNothingInstalled();
    const bool downloadsRequested = site.requestedPaths().size() > 1;
    EXPECT_EQ(downloadsRequested, GetParam().downloadsAttempted);
    // A download that failed its check is removed with its folder.
    EXPECT_TRUE(QDir(tempFolder()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, TamperedUpdateTest,
    ::testing::Values(
        TamperCase{"SignedByAnotherKey",
                   [](UpdateSite& site, const SigningKey&) {
                       site.serve(ControlPath, platform::signControlText(controlText(site.baseAddress()),
                                                                         SigningKey().secretKey));
                   },
                   false},
        TamperCase{"ControlTextChangedAfterSigning",
                   [](UpdateSite& site, const SigningKey& key) {
                       QByteArray control =
                           platform::signControlText(controlText(site.baseAddress()), key.secretKey);
                       control.replace("SilentRestart=0", "SilentRestart=1");
                       site.serve(ControlPath, control);
                   },
                   false},
        TamperCase{"Unsigned",
                   [](UpdateSite& site, const SigningKey&) {
                       site.serve(ControlPath, controlText(site.baseAddress()));
                   },
                   false},
        TamperCase{"WrongHash",
                   [](UpdateSite& site, const SigningKey&) {
                       QByteArray changed = NewProgram;
                       changed[0] = 'T';
                       site.serve("/autoupdate/files/Callwarden", changed);
                   },
                   true},
        TamperCase{"TruncatedDownload",
                   [](UpdateSite& site, const SigningKey&) {
                       site.serve("/files/data.dat", NewData.left(NewData.size() - 3));
                   },
                   true},
        TamperCase{
            "LongerDownload",
            [](UpdateSite& site, const SigningKey&) { site.serve("/files/data.dat", NewData + "more"); },
            true},
        TamperCase{"EmptyDownload",
                   [](UpdateSite& site, const SigningKey&) { site.serve("/files/data.dat", {}); }, true}),
    [](const ::testing::TestParamInfo<TamperCase>& param) { return std::string(param.param.name); });

class RefusedTargetTest : public WebUpdateTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RefusedTargetTest, TargetOutsideTheProductFoldersRefusesTheWholeUpdate)
{
    publish(standardControlText() + fileSection(3, QStringLiteral("Stray"), QStringLiteral("/files/data.dat"),
                                                QString::fromUtf8(GetParam()), QStringLiteral("1.0"), NewData,
                                                false));
    update.StartConnection();
    ASSERT_TRUE(update.GetControlFile());
    EXPECT_FALSE(update.GetFileDetails());
    EXPECT_TRUE(update.LastError().contains(QStringLiteral("Stray")));
    EXPECT_TRUE(update.FileList().empty());
    EXPECT_FALSE(update.DownloadUpdate() && update.InstallUpdate());
    expectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTargetTest,
                         ::testing::Values("{DIR}/../escaped.dat", "/etc/escaped.dat", "{OTHER}/escaped.dat",
                                           "relative/escaped.dat", "{DIR}", "{DIR}extra/escaped.dat"));

TEST_F(WebUpdateTest, DeclinedRestartInstallsNothing)
{
    restartAnswer = false;
    publish(standardControlText());
    ASSERT_TRUE(checkAndDownload());
    EXPECT_FALSE(update.InstallUpdate());
    EXPECT_EQ(events, QStringList{"ask"});
    EXPECT_FALSE(QFile::exists(productFolder() + QStringLiteral("/lib/data.dat")));
}

TEST_F(WebUpdateTest, SilentRestartAsksNothing)
{
    publish(standardControlText("[Update]\nSilentRestart=1\n"));
    ASSERT_TRUE(checkAndDownload());
    EXPECT_TRUE(update.SilentRestart());
    ASSERT_TRUE(update.InstallUpdate());
    EXPECT_EQ(events, (QStringList{"extract", "end"}));
}

TEST_F(WebUpdateTest, FilesAlreadyInPlaceAreNotDownloaded)
{
    publish(standardControlText());
    ASSERT_TRUE(QDir().mkpath(productFolder() + QStringLiteral("/lib")));
    QFile installed(productFolder() + QStringLiteral("/lib/data.dat"));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.write(NewData);
    installed.close();

    ASSERT_TRUE(checkAndDownload());
    EXPECT_FALSE(site.requestedPaths().contains(QStringLiteral("/files/data.dat")));
    ASSERT_TRUE(update.InstallUpdate());
    EXPECT_EQ(events, (QStringList{"ask", "extract", "end"}));
}

TEST(UpdateControlFile, SignatureCoversEveryByteBeforeTheSignatureSection)
{
    const SigningKey key;
    const QByteArray text = "[Update]\nSilentRestart=0\n";
    const QByteArray signedFile = platform::signControlText(text, key.secretKey);
    EXPECT_EQ(platform::verifiedControlText(signedFile, key.publicKey), text);

    const QByteArray signature = signedFile.mid(text.size());
    const QList<QByteArray> refused{
        signedFile + "[File1]\n",                                         // text after the signature
        " " + signedFile,                                                 // a byte before it
        text + " " + signature,                                           // the header not at a line start
        signedFile.left(signedFile.size() - 3) + "\n",                    // a short signature
        text + QByteArray(signature).replace("[Signature]", "[Signatur]") // no signature section
    };
    for (const QByteArray& file : refused)
        EXPECT_FALSE(platform::verifiedControlText(file, key.publicKey)) << file.toStdString();
    EXPECT_FALSE(platform::verifiedControlText(signedFile, SigningKey().publicKey));
    EXPECT_FALSE(platform::verifiedControlText(signedFile, key.publicKey.left(31)));
}

TEST(UpdateControlFile, ParsesEntriesInOrder)
{
    const QByteArray text =
        "; published\n[update]\nsilentrestart=1\n\n" +
        fileSection(1, "Callwarden", "a/Callwarden", "{OVTCLIENT}Callwarden", "8.1.3.4", NewProgram, true) +
        fileSection(2, "Data", "data.dat", "{OVTSHARED}/data.dat", "1.0", NewData, false);
    QString error;
    const std::optional<UpdateControl> control = platform::parseControlText(text, error);
    ASSERT_TRUE(control) << error.toStdString();
    EXPECT_TRUE(control->silentRestart);
    ASSERT_EQ(control->files.size(), 2u);
    const UpdateFileEntry& self = control->files[0];
    EXPECT_EQ(self.name, "Callwarden");
    EXPECT_EQ(self.url, "a/Callwarden");
    EXPECT_EQ(self.target, "{OVTCLIENT}Callwarden");
    EXPECT_EQ(self.newVersion, "8.1.3.4");
    EXPECT_EQ(self.size, NewProgram.size());
    EXPECT_EQ(self.sha256.toHex(), web_update_test::sha256Hex(NewProgram));
    EXPECT_TRUE(self.isSelf);
    EXPECT_FALSE(control->files[1].isSelf);
}

TEST(UpdateControlFile, RefusesMalformedText)
{
    const QByteArray good = fileSection(1, "Data", "data.dat", "{OVTSHARED}/data.dat", "1.0", NewData, false);
    const QList<QByteArray> malformed{
        QByteArray(good).replace("[File1]", "[Flie1]"),
        QByteArray(good).replace("[File1]", "[File]"),
        QByteArray(good).replace("Size=24", "Size=-1"),
        QByteArray(good).replace("Size=24", "Size=24x"),
        QByteArray(good).replace("SHA256=", "SHA256=zz"),
        QByteArray(good).replace("Self=0", "Self=yes"),
        QByteArray(good).replace("URL=data.dat\n", ""),
        QByteArray(good).replace("Version=1.0\n", "Version=\n"),
        "[Update]\nSilentRestart=maybe\n",
        "[Update]\nno value here\n",
        "Name=before any section\n",
    };
    for (const QByteArray& text : malformed) {
        QString error;
        EXPECT_FALSE(platform::parseControlText(text, error)) << text.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// The wizard as the user sees it, on the offscreen display.
class WebUpdateWizardTest : public WebUpdateTest
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_web_update";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
};

TEST_F(WebUpdateWizardTest, ShowsAFailedSignatureAndOffersNoDownload)
{
    site.serve(ControlPath, platform::signControlText(standardControlText(), SigningKey().secretKey));
    platform::WebUpdateWizard wizard(update);
    wizard.show();
    auto* status = wizard.findChild<QLabel*>(QStringLiteral("statusLabel"));
    ASSERT_TRUE(waitFor([&] { return status->text().contains(QStringLiteral("signature")); }))
        << status->text().toStdString();
    EXPECT_EQ(status->textFormat(), Qt::PlainText) << "the site's errors are text";
    EXPECT_FALSE(wizard.findChild<QPushButton*>(QStringLiteral("downloadButton"))->isEnabled());
    expectNothingInstalled();
}

TEST_F(WebUpdateWizardTest, DownloadsOnRequestAndClosesForTheRestart)
{
    publish(standardControlText());
    platform::WebUpdateWizard wizard(update);
    wizard.show();
    auto* download = wizard.findChild<QPushButton*>(QStringLiteral("downloadButton"));
    ASSERT_TRUE(waitFor([&] { return download->isEnabled(); }));
    EXPECT_TRUE(events.isEmpty());
    download->click();
    EXPECT_EQ(events, (QStringList{"ask", "extract", "end"}));
    EXPECT_EQ(extractedContent, NewProgram);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(WebUpdateWizardTest, ReportsAnUpToDateProgram)
{
    publish("[Update]\nSilentRestart=0\n");
    platform::WebUpdateWizard wizard(update);
    wizard.show();
    auto* status = wizard.findChild<QLabel*>(QStringLiteral("statusLabel"));
    ASSERT_TRUE(waitFor([&] { return status->text().contains(QStringLiteral("up to date")); }));
    EXPECT_FALSE(wizard.findChild<QPushButton*>(QStringLiteral("downloadButton"))->isEnabled());
}

} // namespace
