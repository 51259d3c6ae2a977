// The main window's call trace and its "Help" tab.
#include "admin/app/small_images.h"
#include "admin/app/user_prompts.h"
#include "admin/callflow/callflow_windows.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/session/info_commands.h"
#include "admin/session/main_form.h"
#include "admin/session/ribbon.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QStyle>

namespace {

// The trace's message boxes are the main window's.
class TraceBoxes : public CallflowPrompts
{
public:
    explicit TraceBoxes(UserPrompts& prompts) : FPrompts(prompts) {}
    void ShowInformation(const QString& text) override { FPrompts.ShowInformation(text); }
    void ShowError(const QString& text) override { FPrompts.ShowError(text); }

private:
    UserPrompts& FPrompts;
};

// The web pages and the about box go through the main window's prompts.
class HelpShell : public InfoShell
{
public:
    explicit HelpShell(UserPrompts& prompts) : FPrompts(prompts) {}
    bool OpenUrl(const QUrl& address) override { return FPrompts.OpenWebPage(address); }
    void ShowInformation(const QString& text) override { FPrompts.ShowInformation(text); }

private:
    UserPrompts& FPrompts;
};

} // namespace

void TZZ_Main_Form::CreateCallflow()
{
    FCallflowPrompts = std::make_unique<TraceBoxes>(FPrompts);
    FCallflow = std::make_unique<CallflowWindows>(CallflowHost{this, MirrorDatabase, GroupsData, UsersData,
                                                               FLog, *FCallflowPrompts,
                                                               [this](const QString& m) { SendString(m); }});
}

void TZZ_Main_Form::Analyze1Click()
{
    if (!ServerReachable())
        return;
    std::optional<QString> callId;
    if (const std::optional<int> row = SelectedCDRRow())
        callId = CallIdAt(*row);
    FCallflow->Analyze1Click(callId);
}

void TZZ_Main_Form::BuildHelpTab()
{
    QWidget* helpTab = dxRibbon->AddTab(QStringLiteral("HelpTab"), QStringLiteral("Help"));
    RibbonGroup* helpbar = dxRibbon->AddGroup(helpTab, QStringLiteral("Orvanta Help"));
    struct Button
    {
        const char* name;
        const char* caption;
        const char* hint;
        QStyle::StandardPixmap picture;
        void (InfoCommands::*command)();
        bool large;
    };
    const Button buttons[] = {
        {"Helpbutton", "Online help", "Online help", QStyle::SP_DialogHelpButton,
         &InfoCommands::HelpbuttonClick, true},
        {"FeatureRequestButton", "Post feature request", "Post feature request",
         QStyle::SP_FileDialogNewFolder, &InfoCommands::FeatureRequestButtonClick, false},
        {"dxBarButton3", "Veltrane", "Go to Veltrane website", QStyle::SP_DirHomeIcon,
         &InfoCommands::dxBarButton3Click, false},
        {"dxBarButton2", "About", "About", QStyle::SP_MessageBoxInformation, &InfoCommands::dxBarButton2Click,
         false},
    };
    QList<QAction*> smallButtons;
    for (const Button& button : buttons) {
        QAction* action = AddCommand(QString::fromLatin1(button.name), QString::fromLatin1(button.caption),
                                     QString::fromLatin1(button.hint));
        action->setIcon(style()->standardIcon(button.picture));
        if (button.large)
            helpbar->AddLargeButton(action);
        else
            smallButtons.append(action);
        connect(action, &QAction::triggered, this, [this, command = button.command] {
            HelpShell shell(FPrompts);
            InfoCommands info(shell, ReadInfoAddresses(FStore), AppVersion());
            (info.*command)();
        });
    }
    helpbar->AddSmallButtons(smallButtons);
}
