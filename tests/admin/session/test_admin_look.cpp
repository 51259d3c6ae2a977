// What the user sees of the recording administrator: the database-fill bar's colours, the sign-in
// dialog's picture and layout, the date boxes' buttons, the window titles and the update log, disabled
// commands, and the main window and its ribbon on a screen of 1024 x 768 (the test's screen).
#include "admin/app/download_rules.h"
#include "admin/app/light_style.h"
#include "admin/app/small_images.h"
#include "admin/grid/selection_status.h"
#include "admin/session/database_fill_bar.h"
#include "admin/session/login_form.h"
#include "admin/session/ribbon.h"
#include "admin_test_support.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <optional>

using namespace admin_test;

namespace {

// --- the database-fill bar ---------------------------------------------------------------------------

class FillBar : public ::testing::Test
{
protected:
    FillBar() : Bar((EnsureApplication(), nullptr)) { Bar.resize(204, 16); }

    // The bar as drawn at the value, and the pixel on its middle line at a point of its scale.
    QImage Draw(int value)
    {
        Bar.setValue(value);
        return Bar.grab().toImage();
    }
    static int XAt(double scale)
    {
        return DatabaseFillBar::BorderWidth + static_cast<int>(200 * scale / 100);
    }
    static QColor At(const QImage& image, double scale) { return image.pixelColor(XAt(scale), 8); }

    static bool IsGreen(const QColor& c)
    {
        return c.green() > 180 && c.red() < c.green() && c.blue() < c.green();
    }
    static bool IsOverload(const QColor& c)
    {
        return c.red() == 255 && c.green() < 89 && c.green() == c.blue();
    }

    DatabaseFillBar Bar;
};

TEST_F(FillBar, HealthyFillIsGreenUpToTheValue)
{
    const QImage image = Draw(50);
    EXPECT_EQ(image.pixelColor(0, 8), DatabaseFillBar::BorderColour);
    EXPECT_EQ(image.pixelColor(1, 8), DatabaseFillBar::BorderColour);
    const QColor start = image.pixelColor(XAt(0), 8);
    EXPECT_NEAR(start.red(), 40, 4);
    EXPECT_NEAR(start.green(), 211, 4);
    EXPECT_NEAR(start.blue(), 0, 4);
    for (const double scale : {10.0, 25.0, 48.0})
        EXPECT_TRUE(IsGreen(At(image, scale))) << scale;
    EXPECT_EQ(At(image, 52), Bar.palette().color(QPalette::Base));
    EXPECT_EQ(At(image, 85), Bar.palette().color(QPalette::Base));
    EXPECT_EQ(At(image, 90), DatabaseFillBar::PeakColour);
    // Nothing of the overload colours on a healthy bar.
    for (int x = 0; x < image.width(); ++x)
        EXPECT_FALSE(IsOverload(image.pixelColor(x, 8))) << x;
}

TEST_F(FillBar, NearlyFullFillShowsTheOverloadColoursAboveEighty)
{
    const QImage image = Draw(85);
    for (const double scale : {10.0, 50.0, 78.0})
        EXPECT_TRUE(IsGreen(At(image, scale))) << scale;
    const QColor first = At(image, 81);
    const QColor last = At(image, 84);
    EXPECT_TRUE(IsOverload(first)) << first.name().toStdString();
    EXPECT_TRUE(IsOverload(last)) << last.name().toStdString();
    EXPECT_LT(last.green(), first.green()); // towards red
    EXPECT_NEAR(first.green(), 89, 20);
    EXPECT_EQ(At(image, 87), Bar.palette().color(QPalette::Base));
    EXPECT_EQ(At(image, 90), DatabaseFillBar::PeakColour);
    EXPECT_FALSE(Bar.isTextVisible());
}

// --- the sign-in dialog --------------------------------------------------------------------------------

// The dialog at the default font and at a larger one, before a hidden owner placed in a corner.
class SignInDialog : public ::testing::TestWithParam<int>
{
protected:
    SignInDialog()
    {
        FDefaultFont = QApplication::font();
        QFont font = FDefaultFont;
        font.setPointSizeF(font.pointSizeF() + GetParam());
        QApplication::setFont(font);
        Owner.setGeometry(0, 0, 300, 200);
    }
    ~SignInDialog() override { QApplication::setFont(FDefaultFont); }

    struct ApplicationFirst
    {
        ApplicationFirst() { EnsureApplication(); }
    } FApplication;
    QFont FDefaultFont;
    ScriptedPrompts Prompts;
    QWidget Owner;
};

TEST_P(SignInDialog, IsCentredOnTheScreenAndNoElementOverlapsAnother)
{
    TLoginForm form(Prompts, &Owner);
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
    const QRect screen = form.screen()->geometry();
    EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 1)
        << form.frameGeometry().x() << "," << form.frameGeometry().y();

    const QList<QWidget*> children = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_GE(children.size(), 9);
    for (QWidget* child : children) {
        const QRect shown = child->geometry() & form.rect();
        EXPECT_EQ(shown.height(), child->objectName() == u"Image1" ? child->height() - 13 : child->height())
            << child->objectName().toStdString();
        EXPECT_EQ(shown.width(), child->width()) << child->objectName().toStdString();
        for (QWidget* other : children) {
            if (other != child) {
                EXPECT_FALSE(child->geometry().intersects(other->geometry()))
                    << child->metaObject()->className() << " " << child->objectName().toStdString() << " / "
                    << other->metaObject()->className() << " " << other->objectName().toStdString();
            }
        }
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, SignInDialog, ::testing::Values(0, 3));

TEST(SignInPicture, TheProductPictureFillsItsPlaceProportionally)
{
    EnsureApplication();
    ScriptedPrompts prompts;
    TLoginForm form(prompts, nullptr);
    auto* picture = form.findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pos(), QPoint(101, -13));
    EXPECT_EQ(picture->width(), 173);
    EXPECT_LE(picture->height(), 125);
    const QImage image = picture->pixmap().toImage();
    ASSERT_EQ(image.size(), picture->size());
    int opaque = 0;
    for (int y = 13; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += image.pixelColor(x, y).alpha() == 255 ? 1 : 0;
    EXPECT_GT(opaque, image.width() * image.height() / 4); // drawn, and shown below the window's edge
}

// --- the ribbon's date boxes ---------------------------------------------------------------------------

TEST(RibbonDate, TodayAndClearButtonsOfTheCalendar)
{
    EnsureApplication();
    RibbonDateEdit box(QStringLiteral("StartDate"), QStringLiteral("Start"), nullptr);
    EXPECT_EQ(box.toolTip(), QStringLiteral("Start"));
    EXPECT_EQ(box.date(), QDate::currentDate());
    QCalendarWidget* calendar = box.calendarWidget();
    ASSERT_NE(calendar, nullptr);

    calendar->findChild<QPushButton*>(QStringLiteral("ClearButton"))->click();
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(box.date(), QDate(1899, 12, 30));
    EXPECT_TRUE(box.text().trimmed().isEmpty());

    calendar->findChild<QPushButton*>(QStringLiteral("TodayButton"))->click();
    EXPECT_EQ(box.date(), QDate::currentDate());
    EXPECT_FALSE(box.text().trimmed().isEmpty());
}

// --- the program: titles, ribbon and the update component's log ---------------------------------------

class ProgramLook : public AdminSessionTest
{
protected:
    void SetUp() override { SignIn(); }

    QString FileText(const QString& name) const
    {
        QFile file(User.TracingFolder() + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(ProgramLook, TheApplicationTitleIsNotAppendedToOtherWindows)
{
    const QString title = QStringLiteral("Orvanta Tallybook - 8.1.3.3");
    EXPECT_EQ(Form->windowTitle(), title);
    EXPECT_EQ(QApplication::applicationName(), title);
    EXPECT_EQ(QApplication::applicationDisplayName(), title);
    // No display name of its own: it follows the application name, so Qt adds it to no caption.
    QApplication::setApplicationName(QStringLiteral("probe"));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("probe"));
    QApplication::setApplicationName(title);
}

TEST_F(ProgramLook, DateBoxesAndHelpButtons)
{
    for (const char* name : {"StartDate", "EndDate"}) {
        auto* box = Form->findChild<RibbonDateEdit*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->width(), 110);
        EXPECT_NE(box->calendarWidget()->findChild<QPushButton*>(QStringLiteral("TodayButton")), nullptr);
    }
    EXPECT_EQ(Form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->toolTip(), QStringLiteral("End"));
    const auto style = [&](const char* name) {
        return Form->findChild<QToolButton*>(QString::fromLatin1(name) + QStringLiteral("Tool"))
            ->toolButtonStyle();
    };
    EXPECT_EQ(style("Helpbutton"), Qt::ToolButtonTextUnderIcon);
    for (const char* name : {"FeatureRequestButton", "dxBarButton3", "dxBarButton2"})
        EXPECT_EQ(style(name), Qt::ToolButtonTextBesideIcon) << name;
}

TEST_F(ProgramLook, TheStatusPanelShowsItsLongestTextsWhole)
{
    auto* panel = Form->findChild<QLabel*>(QStringLiteral("ProgressPanel"));
    for (const QString& text : {QStringLiteral("Recieved 99%"), SelectionStatusText(1000000, 1000000),
                                ReceivedRecordsText(1000000, 0)}) {
        panel->setText(text);
        QCoreApplication::processEvents();
        EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(text))
            << text.toStdString();
        EXPECT_GE(panel->width(), 200) << text.toStdString();
    }
}

TEST_F(ProgramLook, TheUpdateComponentLogsToItsOwnFile)
{
    // Every sign-in ran the optional check against the test's refusing update site.
    const QString updateLog = FileText(QStringLiteral("WUPDATE.LOG"));
    EXPECT_TRUE(updateLog.contains(QStringLiteral("Fetching the control file"))) << updateLog.toStdString();
    EXPECT_FALSE(FileText(QStringLiteral("Tapeward.log")).contains(QStringLiteral("control file")));
    EXPECT_FALSE(updateLog.contains(QStringLiteral("http")));
}

TEST(LightStyle, DisabledTextIsGreyedYetReadable)
{
    EnsureApplication();
    ASSERT_TRUE(ApplyLightStyle());
    const QPalette palette = QApplication::palette();
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> textOnGround[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::Text, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button},
    };
    for (const auto& [text, ground] : textOnGround) {
        const int enabled = palette.color(QPalette::Active, text).lightness();
        const int disabled = palette.color(QPalette::Disabled, text).lightness();
        const int background = palette.color(QPalette::Disabled, ground).lightness();
        EXPECT_GE(disabled - enabled, 80) << text;
        EXPECT_GE(background - disabled, 50) << text;
    }
}

TEST_F(ProgramLook, ADisabledCommandLooksDisabled)
{
    // The darkest pixel of the button: its text, or the outline of its picture.
    const auto darkest = [this](const char* name) {
        const QImage image = Form->findChild<QToolButton*>(QString::fromLatin1(name) + QStringLiteral("Tool"))
                                 ->grab()
                                 .toImage();
        int grey = 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                grey = std::min(grey, qGray(image.pixel(x, y)));
        }
        return grey;
    };
    // Wide enough for every button to show its caption.
    Form->resize(1400, Form->height());
    QCoreApplication::processEvents();
    for (const char* name : {"DownLoadButton", "PlayRecordedMessageButton"}) {
        Command(name)->setEnabled(true);
        EXPECT_LT(darkest(name), 60) << name;
        Command(name)->setEnabled(false);
        EXPECT_GT(darkest(name), 110) << name;
    }
}

// --- the main window on the screen ----------------------------------------------------------------------

// Window placements as the settings keep them: none, one larger than the screen and beyond its right
// bottom corner, one above and left of it.
struct Placement
{
    const char* name;
    std::optional<QRect> saved;
    std::optional<QSize> kept; // the saved size, where it fits
};

void PrintTo(const Placement& placement, std::ostream* out)
{
    *out << placement.name;
}

class WindowOnScreen : public AdminSessionTest, public ::testing::WithParamInterface<Placement>
{
};

TEST_P(WindowOnScreen, TheFrameFitsTheAvailableScreen)
{
    if (const std::optional<QRect> saved = GetParam().saved) {
        platform::SettingsStore store(platform::SettingsScope::User);
        store.writeInteger(QStringLiteral("WindowLeft"), saved->left());
        store.writeInteger(QStringLiteral("WindowTop"), saved->top());
        store.writeInteger(QStringLiteral("WindowWidth"), saved->width());
        store.writeInteger(QStringLiteral("WindowHeight"), saved->height());
        store.sync();
    }
    SignIn();
    const QRect available = Form->screen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1024, 768));
    EXPECT_TRUE(available.contains(Form->frameGeometry()))
        << Form->frameGeometry().x() << "," << Form->frameGeometry().y() << " "
        << Form->frameGeometry().width() << "x" << Form->frameGeometry().height();
    if (const std::optional<QSize> kept = GetParam().kept) {
        EXPECT_EQ(Form->size(), *kept);
    }
    auto* fill = Form->findChild<QWidget*>(QStringLiteral("cxProgressBar"));
    EXPECT_TRUE(available.contains(QRect(fill->mapToGlobal(QPoint(0, 0)), fill->size())));
    EXPECT_LE(Form->minimumSizeHint().width() + Form->frameGeometry().width() - Form->width(), 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, WindowOnScreen,
    ::testing::Values(Placement{"None", std::nullopt, std::nullopt},
                      Placement{"TooLargeAndBeyond", QRect(900, 600, 1300, 900), std::nullopt},
                      Placement{"AboveLeft", QRect(-500, -400, 600, 400), QSize(600, 400)}),
    [](const ::testing::TestParamInfo<Placement>& placement) { return placement.param.name; });

class RibbonLook : public ProgramLook
{
protected:
    QScrollArea* TabArea(QWidget* tab) const
    {
        return tab->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Every group of the tab and each of its commands shows whole, with no scroll bar.
    void ExpectEveryCommandShown(const char* tabName)
    {
        auto* tab = Form->findChild<QWidget*>(QString::fromLatin1(tabName));
        Form->findChild<QTabWidget*>(QStringLiteral("dxRibbon"))->setCurrentWidget(tab);
        QCoreApplication::processEvents();
        QWidget* shown = TabArea(tab)->viewport();
        const auto inView = [&](QWidget* widget) {
            return shown->rect().contains(QRect(widget->mapTo(shown, QPoint(0, 0)), widget->size()));
        };
        const QList<RibbonGroup*> groups = tab->findChildren<RibbonGroup*>();
        EXPECT_FALSE(groups.isEmpty());
        for (RibbonGroup* group : groups) {
            EXPECT_TRUE(inView(group)) << tabName << " " << group->title().toStdString();
            for (QToolButton* button : group->findChildren<QToolButton*>()) {
                if (!button->objectName().endsWith(u"Tool"))
                    continue; // the calendars' and the edit boxes' own buttons
                EXPECT_TRUE(button->isVisible() && inView(button)) << button->objectName().toStdString();
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
            }
        }
        EXPECT_FALSE(TabArea(tab)->horizontalScrollBar()->isVisible()) << tabName;
    }
};

TEST_F(RibbonLook, EveryCommandShowsAtTheWindowsWidthsOfSmallScreens)
{
    for (const int width : {Form->width(), 1024, 1100}) {
        Form->resize(width, Form->height());
        for (const char* tab : {"CDRTab", "ExportTab", "HelpTab"})
            ExpectEveryCommandShown(tab);
    }
    // A wide window shows the large buttons.
    Form->resize(1400, Form->height());
    ExpectEveryCommandShown("CDRTab");
    for (const char* name : {"DownLoadButton", "PlayRecordedMessageButton", "SetPlayDeviceButton"}) {
        EXPECT_EQ(Form->findChild<QToolButton*>(QString::fromLatin1(name) + QStringLiteral("Tool"))
                      ->toolButtonStyle(),
                  Qt::ToolButtonTextUnderIcon)
            << name;
    }
}

TEST_F(RibbonLook, TheRecordingCommandsPicturesShareOneBaselineAndDiffer)
{
    Form->resize(1400, Form->height());
    ExpectEveryCommandShown("CDRTab");
    std::vector<int> bottoms;
    for (const char* name :
         {"PlayRecordedMessageButton", "NeverRemoveButton", "ExportWAVButton", "SetPlayDeviceButton"}) {
        auto* button = Form->findChild<QToolButton*>(QString::fromLatin1(name) + QStringLiteral("Tool"));
        const QImage picture = button->icon().pixmap(button->iconSize()).toImage();
        // The picture fills the button's icon box, so the captions below line up.
        EXPECT_EQ(picture.size(), button->iconSize()) << name;
        int bottom = -1;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (qAlpha(picture.pixel(x, y)) > 128)
                    bottom = y;
            }
        }
        bottoms.push_back(bottom);
    }
    const auto [lowest, highest] = std::minmax_element(bottoms.begin(), bottoms.end());
    EXPECT_LE(*highest - *lowest, 2);

    // Each command shows the picture it has in the grid's popup menu, and the two pictures differ.
    const auto picture16 = [this](const char* name) {
        return Command(name)->icon().pixmap(SmallImageSize, SmallImageSize).toImage();
    };
    const QImage neverRemove = picture16("NeverRemoveButton");
    const QImage save = picture16("ExportWAVButton");
    EXPECT_EQ(neverRemove, picture16("NeverRemove1"));
    EXPECT_EQ(save, picture16("ExportMenu"));
    ASSERT_EQ(neverRemove.size(), save.size());
    int differing = 0;
    for (int y = 0; y < save.height(); ++y) {
        for (int x = 0; x < save.width(); ++x)
            differing += neverRemove.pixel(x, y) != save.pixel(x, y) ? 1 : 0;
    }
    EXPECT_GT(differing, save.width() * save.height() / 5);
}

// A server version without a version key: the mandatory update's window says it found nothing, and the
// program ends without a sign-in.
TEST_F(AdminSessionTest, AnUnusualServerVersionShowsTheUpdateWindowThenEnds)
{
    StartServer({QStringLiteral("--server-version"), QStringLiteral("x.y")});
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    QStringList shown;
    QPoint centre;
    QPoint screenCentre;
    QRect billBoardPlace;
    QImage window;
    QTimer closeWizard;
    QObject::connect(&closeWizard, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* status = wizard ? wizard->findChild<QLabel*>(QStringLiteral("statusLabel")) : nullptr;
        if (status == nullptr || status->text().startsWith(QStringLiteral("Checking")))
            return;
        shown << wizard->windowTitle() << status->text();
        centre = wizard->frameGeometry().center();
        screenCentre = wizard->screen()->availableGeometry().center();
        if (auto* billBoard = wizard->findChild<QLabel*>(QStringLiteral("billBoard")))
            billBoardPlace = QRect(billBoard->mapTo(wizard, QPoint(0, 0)), billBoard->size());
        window = wizard->grab().toImage();
        wizard->reject();
    });
    closeWizard.start(20);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->TerminateRequested(); }));
    EXPECT_EQ(shown, (QStringList{"Mandatoryupdate available", "No update information could be found."}));

    // Centred on the screen, although its owner, the hidden main window, lies elsewhere.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 2)
        << "at " << centre.x() << "," << centre.y() << " screen " << screenCentre.x() << ","
        << screenCentre.y();
    // The product's picture in the corner: the book's blue cover where the picture has it.
    EXPECT_EQ(billBoardPlace, QRect(QPoint(0, 0), ProductPictureSize / 2));
    const QColor cover = window.pixelColor(ProductPictureSize.width() / 2 * 100 / 346,
                                           ProductPictureSize.height() / 2 * 192 / 206);
    EXPECT_GT(cover.blue(), cover.red() + 60) << cover.name().toStdString();
    EXPECT_EQ(login.TimesAnswered(), 0);
    EXPECT_TRUE(MessagesStartingWith(QStringLiteral("<ID>")).isEmpty());
}

} // namespace
