#include "admin/session/main_form.h"

#include "admin/app/download_rules.h"
#include "admin/app/locate_text.h"
#include "admin/app/screen_cursor.h"
#include "admin/app/small_images.h"
#include "admin/app/text_trim.h"
#include "admin/app/user_prompts.h"
#include "admin/callflow/callflow_windows.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/grid_filter.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "admin/session/database_fill.h"
#include "admin/session/database_fill_bar.h"
#include "admin/session/login_form.h"
#include "admin/session/message_tags.h"
#include "admin/session/ribbon.h"
#include "admin/session/self_update.h"
#include "admin/session/sign_in_rules.h"
#include "admin/session/state_indicator.h"
#include "platform/standard_folders.h"
#include "transport/char_codes.h"
#include "transport/folder_lookups.h"
#include "transport/message_thread.h"
#include "transport/ovt_string_list.h"
#include "transport/password_scrambler.h"
#include "transport/rich_tcp_client.h"
#include "transport/table_text.h"
#include "transport/wire_date_time.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>

namespace {

void LetPendingEventsRun()
{
    QCoreApplication::processEvents();
}

// Where this user's log lines go when the shared logs in the Tracing folder cannot take them.
QString ownLogFolder()
{
    return GetSpecialFolder(CSIDL_LOCAL_APPDATA) + QStringLiteral("Orvanta");
}

// A time box that steps by a fixed number of units with its spin keys.
class StepTimeEdit : public QTimeEdit
{
public:
    StepTimeEdit(int step, QWidget* parent) : QTimeEdit(parent), FStep(step)
    {
        setDisplayFormat(QStringLiteral("HH:mm"));
        setTime(QTime(0, 0));
    }

    void stepBy(int steps) override { QTimeEdit::stepBy(steps * FStep); }

private:
    int FStep;
};

// The room a window manager's frame takes around the window. The real frame is known only once the window
// is shown; this is about the largest of the common desktops'.
constexpr QMargins AssumedFrame{8, 40, 8, 8};

// The window's bounds with its frame on the available part of the screen: no wider or higher than that
// (down to the window's minimum), and moved onto it. A window without a place of its own is centred.
QRect FitOnScreen(QRect bounds, bool placed, const QSize& minimum, const QRect& available)
{
    const QSize room = available.marginsRemoved(AssumedFrame).size();
    bounds.setSize(bounds.size().boundedTo(room).expandedTo(minimum));
    QRect frame = bounds.marginsAdded(AssumedFrame);
    if (!placed)
        frame.moveCenter(available.center());
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() - frame.width() + 1)));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() - frame.height() + 1)));
    return frame.marginsRemoved(AssumedFrame);
}

const QString ConnectionLostText = QStringLiteral("Connection to the server lost");

// Closes a dialog as its user would: Escape, which every dialog of the program takes for Cancel. One that
// is still open when this comes round again is rejected outright.
void CloseAsItsUserWould(QWidget* modal, QPointer<QWidget>& escaped)
{
    if (escaped == modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    escaped = modal;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(modal, &escape);
}

const QString NumberSearchPrompt = QStringLiteral("Number like \"+44145677899\"\ror \"+491054*\" \r\r"
                                                  "Take care: Usage of wildchars\rmakes the search slow");

} // namespace

class TZZ_Main_Form::HandlerScope
{
public:
    explicit HandlerScope(TZZ_Main_Form& form) : FForm(form) { ++FForm.FHandlerDepth; }
    ~HandlerScope()
    {
        if (--FForm.FHandlerDepth == 0 && FForm.FCloseDeferred) {
            FForm.FCloseDeferred = false;
            QMetaObject::invokeMethod(
                &FForm, [form = &FForm] { form->close(); }, Qt::QueuedConnection);
        }
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    TZZ_Main_Form& FForm;
};

void TZZ_Main_Form::RunLettingEventsRun(const std::function<void()>& work)
{
    HandlerScope scope(*this);
    work();
}

TZZ_Main_Form::TZZ_Main_Form(UserPrompts& prompts, PasswordKeyring& keyring, QWidget* parent)
    : QMainWindow(parent), FPrompts(prompts), FSettings(FStore, keyring, FLog)
{
    setObjectName(QStringLiteral("TZZ_Main_Form"));
    DefineCDRFields(CDRData);
    FConvertCDRRow = CDRRowConverter([this](const QString& id) { return CallTypeToName(id); });
    CDRData.setBeforePostRows([this](platform::MemTable& table, int firstRow, int rowCount) {
        CDRDataBeforePost(table, firstRow, rowCount);
    });
    DefineMirrorFields(MirrorDatabase);
    UsersData.addField(QStringLiteral("Extension"), platform::MemFieldType::String, 20);
    UsersData.addField(QStringLiteral("Name"), platform::MemFieldType::String, 50);
    CreateCallflow();
    BuildWindow();
    FGreetingTimer = new QTimer(this);
    FGreetingTimer->setSingleShot(true);
    connect(FGreetingTimer, &QTimer::timeout, this, &TZZ_Main_Form::GreetingTimedOut);
    FEndSessionTimer = new QTimer(this);
    FEndSessionTimer->setInterval(50);
    connect(FEndSessionTimer, &QTimer::timeout, this, &TZZ_Main_Form::ContinueEndingSession);
    FormCreate();
}

TZZ_Main_Form::~TZZ_Main_Form()
{
    ReleaseConnection();
    // The grid must not read the tables while the window's children go.
    CDRDataSource->SetTable(nullptr);
    SetScreenCursor(std::nullopt);
}

// ---------------------------------------------------------------------------------------------- window

void TZZ_Main_Form::BuildWindow()
{
    resize(1100, 700);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    dxRibbon = new Ribbon(central);
    layout->addWidget(dxRibbon);
    CDRGridView = new CDRGridViewWidget(central);
    layout->addWidget(CDRGridView, 1);
    BuildGrid();
    // The hand cursor follows the mouse over the cells a click acts on.
    CDRGridView->viewport()->setMouseTracking(true);
    CDRGridView->viewport()->installEventFilter(this);
    setCentralWidget(central);
    BuildRibbon();
    BuildStatusBar();
}

QAction* TZZ_Main_Form::AddCommand(const QString& objectName, const QString& caption, const QString& hint)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setToolTip(hint.isEmpty() ? caption : hint);
    addAction(action);
    return action;
}

void TZZ_Main_Form::BuildRibbon()
{
    CDRTab = dxRibbon->AddTab(QStringLiteral("CDRTab"), QStringLiteral("Call Detail Records"));

    RibbonGroup* selection = dxRibbon->AddGroup(CDRTab, QStringLiteral("Select CDR Data"));
    StartDate = new RibbonDateEdit(QStringLiteral("StartDate"), QStringLiteral("Start"), selection);
    EndDate = new RibbonDateEdit(QStringLiteral("EndDate"), QStringLiteral("End"), selection);
    StartTimeEdit = new StepTimeEdit(10, selection);
    StartTimeEdit->setObjectName(QStringLiteral("StartTimeEdit"));
    EndTimeEdit = new StepTimeEdit(1, selection);
    EndTimeEdit->setObjectName(QStringLiteral("EndTimeEdit"));
    // The start of the period above its end, each time beside its date.
    selection->AddItemColumn({{QStringLiteral("Start"), StartDate}, {QStringLiteral("End"), EndDate}});
    selection->AddItemColumn({{QString(), StartTimeEdit}, {QString(), EndTimeEdit}});
    connect(StartTimeEdit, &QTimeEdit::editingFinished, this, &TZZ_Main_Form::StartTimeEditExit);
    connect(EndTimeEdit, &QTimeEdit::editingFinished, this, &TZZ_Main_Form::EndTimeEditExit);

    DownLoadButton = AddCommand(QStringLiteral("DownLoadButton"), QStringLiteral("Download data"), {});
    DownLoadButton->setShortcut(Qt::Key_F5);
    DownLoadButton->setIcon(SmallIcon(1));
    AdvancedSearchButton =
        AddCommand(QStringLiteral("AdvancedSearchButton"), QStringLiteral("PhoneNr. Search"),
                   QStringLiteral("Search on phone number"));
    AdvancedSearchButton->setIcon(SmallIcon(8));
    // Never shown on the ribbon: Esc is its only way in.
    CancelDownloadButton =
        AddCommand(QStringLiteral("CancelDownloadButton"), QStringLiteral("Cancel download"), {});
    CancelDownloadButton->setShortcut(Qt::Key_Escape);
    CancelDownloadButton->setEnabled(false);
    CancelDownloadButton->setIcon(SmallIcon(33));
    selection->AddLargeButton(DownLoadButton);
    selection->AddLargeButton(AdvancedSearchButton);
    connect(DownLoadButton, &QAction::triggered, this, &TZZ_Main_Form::DownLoadButtonClick);
    connect(AdvancedSearchButton, &QAction::triggered, this, &TZZ_Main_Form::AdvancedSearchButtonClick);
    connect(CancelDownloadButton, &QAction::triggered, this, &TZZ_Main_Form::CancelDownloadButtonClick);

    RibbonGroup* userFilter = dxRibbon->AddGroup(CDRTab, QStringLiteral("Filter on Orvanta information"));
    // The combo carries its image in front, as the ribbon's other items do.
    auto* userChoice = new QWidget(userFilter);
    auto* userChoiceLayout = new QHBoxLayout(userChoice);
    userChoiceLayout->setContentsMargins(0, 0, 0, 0);
    auto* userImage = new QLabel(userChoice);
    userImage->setObjectName(QStringLiteral("dxBarUserFilterImage"));
    userImage->setPixmap(SmallIcon(29).pixmap(SmallImageSize, SmallImageSize));
    dxBarUserFilter = new QComboBox(userChoice);
    dxBarUserFilter->setObjectName(QStringLiteral("dxBarUserFilter"));
    dxBarUserFilter->setToolTip(QStringLiteral("Phone user"));
    dxBarUserFilter->setFixedWidth(150);
    dxBarUserFilter->setMaxVisibleItems(15);
    // A list, not the style's menu-like popup, which shows as many lines as the screen holds.
    dxBarUserFilter->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    dxBarUserFilter->addItem(QStringLiteral(" <none> "));
    userChoiceLayout->addWidget(userImage);
    userChoiceLayout->addWidget(dxBarUserFilter);
    userFilter->AddCaptionedWidget(QStringLiteral("Phone user"), userChoice);
    connect(dxBarUserFilter, &QComboBox::currentTextChanged, this, &TZZ_Main_Form::dxBarUserFilterChange);
    BuildSearchBox(userFilter);

    BuildRecordingCommands(dxRibbon->AddGroup(CDRTab, QStringLiteral("Export Recorded conversation")));

    QWidget* exportTab = dxRibbon->AddTab(QStringLiteral("ExportTab"), QStringLiteral("Export"));
    RibbonGroup* exportContent = dxRibbon->AddGroup(exportTab, QStringLiteral("Export"));
    ExportCSVButton = AddCommand(QStringLiteral("ExportCSVButton"), QStringLiteral("Export CSV"), {});
    ExportCSVButton->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    ExportPDF = AddCommand(QStringLiteral("ExportPDF"), QStringLiteral("Export PDF"), {});
    ExportPDF->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    exportContent->AddLargeButton(ExportCSVButton);
    exportContent->AddLargeButton(ExportPDF);
    connect(ExportCSVButton, &QAction::triggered, this, &TZZ_Main_Form::ExportCSVButtonClick);
    connect(ExportPDF, &QAction::triggered, this, &TZZ_Main_Form::ExportPDFClick);
    BuildHelpTab();

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    ExportMenu = PopupMenu->addAction(QStringLiteral("Export recorded conversation"));
    ExportMenu->setObjectName(QStringLiteral("ExportMenu"));
    ExportMenu->setIcon(SmallIcon(2));
    NeverRemove1 = PopupMenu->addAction(QStringLiteral("Never remove"));
    NeverRemove1->setObjectName(QStringLiteral("NeverRemove1"));
    NeverRemove1->setIcon(SmallIcon(55));
    Refresh = PopupMenu->addAction(QStringLiteral("Refresh"));
    Refresh->setObjectName(QStringLiteral("Refresh"));
    // F5 reaches "Download data" on the window; the menu only shows the key.
    Refresh->setShortcut(Qt::Key_F5);
    Refresh->setShortcutContext(Qt::WidgetShortcut);
    Analyze = PopupMenu->addAction(QStringLiteral("Analyze"));
    Analyze->setObjectName(QStringLiteral("Analyze"));
    connect(ExportMenu, &QAction::triggered, this, &TZZ_Main_Form::ExportWAVButtonClick);
    connect(NeverRemove1, &QAction::triggered, this, &TZZ_Main_Form::NeverRemoveButtonClick);
    connect(Refresh, &QAction::triggered, this, &TZZ_Main_Form::DownLoadButtonClick);
    connect(Analyze, &QAction::triggered, this, &TZZ_Main_Form::Analyze1Click);
    CDRGridView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CDRGridView, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        PopupMenu->popup(CDRGridView->viewport()->mapToGlobal(position));
    });
}

void TZZ_Main_Form::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("dxRibbonStatusBar1"));
    StatusIndicator = new StateIndicator(bar);
    StatusIndicator->setObjectName(QStringLiteral("StatusIndicator"));
    bar->addWidget(StatusIndicator);
    FConnectionLabel = new QLabel(ConnectionLostText, bar);
    FConnectionLabel->setObjectName(QStringLiteral("ConnectionLabel"));
    FConnectionLabel->hide();
    bar->addWidget(FConnectionLabel);
    ProgressPanel = new QLabel(QStringLiteral("Progresspanel"), bar);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
    ProgressPanel->setTextFormat(Qt::PlainText);
    // 200 pixels is the panel's width, but it grows with a longer text: with the desktop's font a
    // selection of a million rows would otherwise lose the end of its counts.
    ProgressPanel->setMinimumWidth(200);
    bar->addWidget(ProgressPanel);

    dxRibbonStatusBar1Container = new QWidget(bar);
    dxRibbonStatusBar1Container->setObjectName(QStringLiteral("dxRibbonStatusBar1Container"));
    dxRibbonStatusBar1Container->setFixedWidth(160);
    cxProgressBar = new DatabaseFillBar(dxRibbonStatusBar1Container);
    cxProgressBar->setObjectName(QStringLiteral("cxProgressBar"));
    // Until the server reports its database's fill.
    cxProgressBar->setValue(80);
    auto* fill = new QHBoxLayout(dxRibbonStatusBar1Container);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(cxProgressBar);
    bar->addPermanentWidget(dxRibbonStatusBar1Container);
}

// ------------------------------------------------------------------------------------------ life cycle

void TZZ_Main_Form::FormCreate()
{
    SetScreenCursor(Qt::BusyCursor);
    setCursor(Qt::BusyCursor);
    FAppVersion = GetFileVersionStr(QCoreApplication::applicationFilePath());
    CreateFolders();
    dxRibbon->setCurrentWidget(CDRTab);
    aCompName = GetComputerNameX();
    FLog.prepare(FTracingFolder + QStringLiteral("/Tapeward.log"), ownLogFolder());

    MessageThreadOptions options;
    options.pauseOnlyWhenEmpty = true;
    options.onHandlerFailure = [this](const QString& failure) {
        FLog.WriteLog(AdminLog::LevelError, failure);
    };
    FMessageThread = std::make_unique<TMessageThread>(
        this, [this](const QString& message) { ProcessMessage(message); }, options);

    LoadSettings();
    SetLoading(true);
    CDRDataSource->SetTable(nullptr);

    FTCPClient = std::make_unique<TRichTCPClient>(FTempFolder);
    FTCPClient->setMaxMessageBytes(FSettings.FMaxMessageBytes);
    FTCPClient->OnArrive = [this](const QString& message) { ClientArrive(message); };
    FTCPClient->OnDisconnect = [this](TRichTCPClient*) { ClientDisconnected(); };
    FTCPClient->OnFileRecieved = [this](const QString& aFileName, TRichTCPClient*) {
        ClientFileRecieved(aFileName);
    };
    ConnectToServer();
    if (!FTCPClient->Connected())
        ChangeServerAddress();
}

void TZZ_Main_Form::CreateFolders()
{
    FDocsFolder = GetSpecialFolder(CSIDL_PERSONAL) + QStringLiteral("Orvanta");
    FTracingFolder = GetSpecialFolder(CSIDL_COMMON_APPDATA) + QStringLiteral("Orvanta/Tracing");
    FTempFolder = GetSpecialFolder(CSIDL_LOCAL_APPDATA) + QStringLiteral("Orvanta/Temp");
    // A folder that cannot be made leaves the log's folder unmade, and start-up goes on. The cache is
    // made private whatever became of the others: the transport stores recordings in it regardless.
    FRecordings = RecordingCache(FTempFolder);
    if (QDir().mkpath(FDocsFolder))
        platform::createSharedFolder(FTracingFolder);
    FRecordings.Prepare();
}

void TZZ_Main_Form::closeEvent(QCloseEvent* event)
{
    if (FHandlerDepth > 0) {
        FCloseDeferred = true;
        event->ignore();
        return;
    }
    FEndSessionTimer->stop();
    FGreetingTimer->stop();
    FormClose();
    event->accept();
    emit Closed();
}

void TZZ_Main_Form::FormClose()
{
    if (!FTCPClient)
        return; // closed before
    // The queue stops first: nothing the steps below wait for may run a handler in the meantime.
    FTCPClient->OnArrive = nullptr;
    FTCPClient->OnFileRecieved = nullptr;
    StopMessageQueue();
    for (int i = 0; i < 2; ++i) {
        SendString(QStringLiteral("<CANCEL>"));
        QThread::msleep(100);
    }
    StoreGridLayout();
    SaveSettings();
    FRecordings.DeleteRecordings();
    ReleaseConnection();
}

void TZZ_Main_Form::StopMessageQueue()
{
    std::unique_ptr<TMessageThread> queue;
    {
        std::lock_guard lock(FArrivalLock);
        queue = std::move(FMessageThread);
    }
    if (queue) {
        queue->ClearMessages();
        queue->Terminate();
    }
}

void TZZ_Main_Form::ReleaseConnection()
{
    if (FTCPClient) {
        FTCPClient->OnArrive = nullptr;
        FTCPClient->OnFileRecieved = nullptr;
        FTCPClient->OnDisconnect = nullptr;
    }
    StopMessageQueue();
    if (FTCPClient) {
        FTCPClient->Disconnect();
        FTCPClient.reset();
    }
}

void TZZ_Main_Form::StoreGridLayout()
{
    QFile layoutFile(FDocsFolder + QStringLiteral("/ColumnsConfig.cfg"));
    if (layoutFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        layoutFile.write(CDRGridView->HeaderState());
}

void TZZ_Main_Form::RequestTerminate()
{
    FTerminateRequested = true;
    // At the end of the session the window's orderly close follows instead.
    if (!FEndingSession)
        QCoreApplication::exit(0);
}

void TZZ_Main_Form::EndSession()
{
    FEndingSession = true;
    FGreetingTimer->stop();
    FEndSessionTimer->start();
    ContinueEndingSession();
}

// One step at a time, since each dialog returns to the code that opened it, which may open another: the
// innermost popup or dialog is closed first; the window once none is open (its close waits for handlers
// that let events run).
void TZZ_Main_Form::ContinueEndingSession()
{
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        CloseAsItsUserWould(modal, FEscapedDialog);
        return;
    }
    close();
}

QString TZZ_Main_Form::GetComputerNameX() const
{
    const QString name = TrimControls(platform::computerName());
    return name.isEmpty() ? QStringLiteral("127.0.0.1") : name;
}

// -------------------------------------------------------------------------------------------- settings

void TZZ_Main_Form::LoadSettings()
{
    FSettings.LoadSettings(aCompName);
    const WindowPlacement& placement = FSettings.FWindowPlacement;
    QRect bounds = geometry();
    if (placement.left)
        bounds.moveLeft(*placement.left);
    if (placement.top)
        bounds.moveTop(*placement.top);
    if (placement.width)
        bounds.setWidth(*placement.width);
    if (placement.height)
        bounds.setHeight(*placement.height);
    const bool placed = placement.left || placement.top;
    const QScreen* onScreen = placed ? QGuiApplication::screenAt(bounds.center()) : nullptr;
    const QRect available = (onScreen != nullptr ? onScreen : screen())->availableGeometry();
    setGeometry(FitOnScreen(bounds, placed, minimumSizeHint(), available));
    if (placement.maximized)
        setWindowState(*placement.maximized ? Qt::WindowMaximized : Qt::WindowNoState);
}

void TZZ_Main_Form::SaveSettings()
{
    FSettings.SaveSettings(isMaximized() ? normalGeometry() : geometry(), isMaximized());
    if (FSettings.takeKeyringUnavailableNotice())
        FPrompts.ShowError(QStringLiteral("No keyring is available: the password was not saved."));
}

// -------------------------------------------------------------------------------- connection, sign-in

void TZZ_Main_Form::ConnectToServer()
{
    FGreetingArrived = false;
    FTCPClient->Connect(FSettings.FOVTServer, FSettings.FXVPublicServer,
                        static_cast<quint16>(FSettings.FAdminRecPort & 0xFFFF));
    // A server that accepts and never greets would leave the program waiting without a window.
    if (FTCPClient->Connected())
        FGreetingTimer->start(std::chrono::seconds(FSettings.FGreetingTimeoutSeconds));
}

void TZZ_Main_Form::ChangeServerAddress()
{
    if (!AskForServerAddress())
        RequestTerminate();
}

// The address prompt until a connection is made (true) or the prompt is cancelled (false).
bool TZZ_Main_Form::AskForServerAddress()
{
    FPrompts.Beep();
    QStringList values{FSettings.FOVTServer, FSettings.FXVPublicServer};
    while (FPrompts.InputQuery(
        QStringLiteral("Brevio - Orvanta Server for Telvora"),
        {QStringLiteral("Internal Server address"), QStringLiteral("Public Server address")}, values)) {
        FSettings.FOVTServer = values.value(0);
        FSettings.FXVPublicServer = values.value(1);
        ConnectToServer();
        if (FTCPClient->Connected()) {
            StatusIndicator->SetState(StateIndicator::State::Green);
            SaveSettings();
            return true;
        }
        FPrompts.Beep();
    }
    return false;
}

void TZZ_Main_Form::GreetingTimedOut()
{
    // Arrived and waiting for the window: the server did greet.
    if (FGreetingArrived)
        return;
    HandlerScope scope(*this);
    const QString text =
        QStringLiteral("The server did not greet within %1 seconds.").arg(FSettings.FGreetingTimeoutSeconds);
    FLog.WriteLog(AdminLog::LevelError, text);
    FTCPClient->Disconnect();
    FPrompts.ShowError(text);
    if (!isVisible())
        ChangeServerAddress();
    else if (!AskForServerAddress())
        ReportConnectionLost();
}

void TZZ_Main_Form::ClientDisconnected()
{
    // Behind the messages that came before the loss, so that an answer the server completed (a "<DONE>")
    // cannot be handled after it.
    std::lock_guard lock(FArrivalLock);
    if (FMessageThread)
        FMessageThread->AddMessage(QStringLiteral("<CONNECTIONLOST>"));
}

void TZZ_Main_Form::HandleConnectionLost()
{
    // The report of a connection that has since been made anew.
    if (FTCPClient->Connected())
        return;
    ReportConnectionLost();
}

void TZZ_Main_Form::ReportConnectionLost()
{
    HandlerScope scope(*this);
    if (FConnectionLost)
        return;
    FConnectionLost = true;
    FGreetingTimer->stop();
    FLog.WriteLog(AdminLog::LevelError, ConnectionLostText);
    StatusIndicator->SetState(StateIndicator::State::Red);
    FConnectionLabel->show();
    if (aLoading) {
        EndDownload(ConnectionLostText);
        UpdateSelectionStatus();
    }
    SetScreenCursor(std::nullopt);
    // Before the main window shows there is no command to wait for: the question comes at once.
    if (!isVisible() && !OfferReconnect())
        RequestTerminate();
}

// Whether a request can go to the server now. After a lost connection the user is asked whether to
// connect again; a new connection signs in first, so the request is not sent either way.
bool TZZ_Main_Form::ServerReachable()
{
    if (!FConnectionLost)
        return true;
    OfferReconnect();
    return false;
}

// True when connected again. The new connection goes through the greeting and the sign-in as at start,
// and the server's lists and first download then come anew.
bool TZZ_Main_Form::OfferReconnect()
{
    HandlerScope scope(*this);
    if (FEndingSession ||
        !FPrompts.AskYesNo(ConnectionLostText + QStringLiteral(".\rDo you want to connect again?")))
        return false;
    ConnectToServer();
    if (!FTCPClient->Connected() && !AskForServerAddress())
        return false;
    FConnectionLost = false;
    FConnectionLabel->hide();
    StatusIndicator->SetState(StateIndicator::State::Green);
    for (platform::MemTable* list : {&UsersData, &GroupsData}) {
        list->close();
        list->open();
    }
    DetachCDRTable();
    CDRData.close();
    MirrorDatabase.close();
    CDRGridView->SetEmptyViewText(QStringLiteral("<No data>"));
    SetLoading(true);
    return true;
}

void TZZ_Main_Form::SendString(const QString& message)
{
    if (FTCPClient)
        FTCPClient->SendString(message);
}

void TZZ_Main_Form::HandleHello(const QString& serverVersion)
{
    FGreetingTimer->stop();
    hide();
    if (!ServerVersionMatches(serverVersion, FAppVersion)) {
        CheckForUpdate(serverVersion, true);
        RequestTerminate();
        return;
    }
    const ScrambleKey& key = FSettings.FScrambleKey;
    auto login = std::make_unique<TLoginForm>(FPrompts, this);
    login->SetUserName(FSettings.FLastLoginName);
    login->SetSavePassword(FSettings.FSaveLogin);
    if (FSettings.FSaveLogin)
        login->SetPassword(UnscrambleStr(CharCodesToStr(FSettings.FLastUserPass), key));
    if (login->exec() != QDialog::Accepted) {
        RequestTerminate();
        return;
    }
    FSettings.FLastLoginName = login->UserNameText();
    FSettings.FLastUserPass = StrToCharCodes(ScrambleStr(login->PasswordText(), key));
    SendString(SignInMessage(FSettings.FLastLoginName, FSettings.FLastUserPass));
    FSettings.FSaveLogin = login->SavePassword();
    SaveSettings();
    login.reset();
    CheckForUpdate(serverVersion, false);
}

void TZZ_Main_Form::HandleNoLoginAllowed()
{
    const QString question = QStringLiteral("Logon failed for Server ") + FSettings.FOVTServer +
                             QStringLiteral("\rYour username and password did not match, or you do not have "
                                            "sufficient rights.\rDo you want to change the server address?");
    if (FPrompts.AskYesNo(question)) {
        FTCPClient->Disconnect();
        ChangeServerAddress();
    } else {
        ProcessMessage(QStringLiteral("HELLO") + FAppVersion);
    }
}

void TZZ_Main_Form::CheckForUpdate(const QString& serverVersion, bool mandatory)
{
    // The update component keeps its own log beside the program's.
    FUpdateLog.prepare(FTracingFolder + QStringLiteral("/WUPDATE.LOG"), ownLogFolder());
    SelfUpdate({FStore, FProxy, FAppVersion, QCoreApplication::applicationFilePath(), FPrompts,
                [this](const QString& line) { FLog.WriteLog(AdminLog::LevelInfo, line); },
                [this](const QString& line) { FUpdateLog.WriteLog(AdminLog::LevelInfo, line); },
                [this] { RequestTerminate(); }, this})
        .CheckForUpdate(serverVersion, mandatory);
}

// ---------------------------------------------------------------------------------------- dispatcher

void TZZ_Main_Form::ClientArrive(const QString& aMessage)
{
    // Only the program itself queues "<PLAYWAV>": from the network it could name any file to open.
    if (IsLocalOnlyMessage(aMessage))
        return;
    if (SplitTaggedMessage(aMessage).tag == MessageTag::Hello)
        FGreetingArrived = true;
    {
        std::lock_guard lock(FArrivalLock);
        if (!FMessageThread)
            return;
        // What waits for the window is bounded as one message is: a server that sends faster than the
        // window takes its messages, say while a dialog holds it, cannot fill the memory either.
        if (FWaitingLength + aMessage.size() <= FTCPClient->MaxMessageBytes()) {
            FWaitingLength += aMessage.size();
            FMessageThread->AddMessage(aMessage);
            return;
        }
    }
    FTCPClient->Disconnect();
}

void TZZ_Main_Form::ProcessMessage(const QString& aMessage)
{
    if (!IsLocalOnlyMessage(aMessage)) {
        std::lock_guard lock(FArrivalLock);
        FWaitingLength = std::max<qint64>(0, FWaitingLength - aMessage.size());
    }
    if (FTerminateRequested || FEndingSession)
        return;
    HandlerScope scope(*this);
    try {
        Dispatch(SplitTaggedMessage(aMessage));
    } catch (const std::exception& error) {
        FLog.WriteLog(AdminLog::LevelError, QString::fromUtf8(error.what()));
    }
}

void TZZ_Main_Form::Dispatch(const TaggedMessage& message)
{
    switch (message.tag) {
    case MessageTag::Hello:
        HandleHello(message.payload);
        break;
    case MessageTag::Proxy:
        HandleProxy(message.payload);
        break;
    case MessageTag::NoLoginAllowed:
        HandleNoLoginAllowed();
        break;
    case MessageTag::NoAccess:
        HandleNoAccess();
        break;
    case MessageTag::FileNotFound:
        HandleFileNotFound();
        break;
    case MessageTag::Stop:
        HandleStop();
        break;
    case MessageTag::CallFlow:
        FCallflow->ShowCallFlow(message.payload);
        break;
    case MessageTag::MemberDetails:
        FCallflow->ShowMemberDetails(message.payload);
        break;
    case MessageTag::Data:
        HandleData(message.payload);
        break;
    case MessageTag::Done:
        HandleDone();
        break;
    case MessageTag::Quit:
        HandleQuit();
        break;
    case MessageTag::Records:
        HandleRecords(message.payload);
        break;
    case MessageTag::Users:
        FillMemDataFromText(UsersData, message.payload, false);
        FillUserFilter();
        break;
    case MessageTag::Groups:
        FillMemDataFromText(GroupsData, message.payload, false);
        break;
    case MessageTag::DbCap:
        ShowDatabaseFill(message.payload);
        break;
    case MessageTag::PlayWav:
        HandlePlayWav(message.payload);
        break;
    case MessageTag::InclQueues:
        show();
        break;
    case MessageTag::CallTypes:
        FillMemDataFromText(CallTypes, message.payload, true);
        break;
    case MessageTag::ConnectionLost:
        HandleConnectionLost();
        break;
    case MessageTag::Message:
    case MessageTag::CdrAccess:
    case MessageTag::InclRec:
    case MessageTag::InclCallTypes:
    case MessageTag::Unknown:
        break;
    }
}

void TZZ_Main_Form::HandleProxy(const QString& payload)
{
    FLog.WriteLog(AdminLog::LevelInfo, QStringLiteral("Recieve proxy server settings"));
    TOVTStringList items(u',', true);
    items.setDelimitedText(payload);
    QString* fields[] = {&FProxy.Server, &FProxy.UserID, &FProxy.Password};
    for (qsizetype i = 0; i < items.size() && i < 3; ++i)
        *fields[i] = items.at(i);
}

void TZZ_Main_Form::HandleNoAccess()
{
    SetScreenCursor(std::nullopt);
    FPrompts.Beep();
    FPrompts.ShowError(QStringLiteral("You have insufficient privileges for this recording"));
}

void TZZ_Main_Form::HandleFileNotFound()
{
    if (ScreenCursorIsDefault())
        return;
    SetScreenCursor(std::nullopt);
    FPrompts.Beep();
    FPrompts.ShowError(QStringLiteral("Recording not found"));
}

void TZZ_Main_Form::HandleStop()
{
    FTCPClient->Disconnect();
    QThread::msleep(1000);
}

void TZZ_Main_Form::ShowDatabaseFill(const QString& payload)
{
    const DatabaseFill fill = ParseDatabaseFill(payload);
    if (!fill.capacity)
        return;
    FDBCap = *fill.capacity;
    if (!fill.fill)
        return;
    FDBFill = *fill.fill;
    cxProgressBar->setToolTip(DatabaseFillHint(FDBCap, FDBFill));
    if (fill.percent)
        cxProgressBar->setValue(*fill.percent);
}

void TZZ_Main_Form::FillUserFilter()
{
    const QSignalBlocker noFilterRebuild(dxBarUserFilter);
    const QString chosen = dxBarUserFilter->currentText();
    dxBarUserFilter->clear();
    const int name = UsersData.fieldNumber(u"Name");
    QStringList names;
    for (int row = 0; row < UsersData.rowCount(); ++row)
        names << TrimControls(UsersData.text(row, name));
    dxBarUserFilter->addItems(PhoneUserItems(names));
    dxBarUserFilter->setCurrentIndex(0);
    const int previous = dxBarUserFilter->findText(chosen);
    if (previous >= 0)
        dxBarUserFilter->setCurrentIndex(previous);
}

// -------------------------------------------------------------------------------------- CDR download

void TZZ_Main_Form::SetLoading(bool loading)
{
    aLoading = loading;
    DownLoadButton->setEnabled(!loading);
    CancelDownloadButton->setEnabled(loading);
    for (QAction* command : {PlayRecordedMessageButton, NeverRemoveButton, ExportWAVButton, ExportCSVButton,
                             ExportPDF, ExportMenu, NeverRemove1})
        command->setEnabled(!loading);
}

void TZZ_Main_Form::StartTimeEditExit()
{
    sStartTime = TimeFromTimeBox(StartTimeEdit->time());
}

void TZZ_Main_Form::EndTimeEditExit()
{
    aEndTime = TimeFromTimeBox(EndTimeEdit->time());
}

void TZZ_Main_Form::DownLoadButtonClick()
{
    if (FExportBusy)
        return;
    if (CancelDownloadButton->isEnabled()) {
        CDRGridView->viewport()->update();
        return;
    }
    if (!ServerReachable())
        return;
    StartTimeEditExit();
    EndTimeEditExit();
    const auto period = BuildDownloadPeriod(StartDate->date(), EndDate->date(), sStartTime, aEndTime);
    if (!period) {
        FPrompts.ShowError(QStringLiteral("Selection is not valid."));
        return;
    }
    HandlerScope scope(*this);
    SendString(QStringLiteral("<SETSTARTDATECDR>") + WireDateTimeToText(period->start));
    SendString(QStringLiteral("<SETENDDATECDR>") + WireDateTimeToText(period->end));
    PrepareForDownload(QStringLiteral("Calculation data on SQL Server...."));
    SendString(QStringLiteral("<GETCDR>"));
}

void TZZ_Main_Form::AdvancedSearchButtonClick()
{
    if (!ServerReachable())
        return;
    QString number;
    for (;;) {
        QStringList values{QString()};
        if (!FPrompts.InputQuery(QStringLiteral("Search on phone number in all available CDR-data"),
                                 {NumberSearchPrompt}, values))
            return;
        number = values.value(0);
        if (number.size() < 5)
            FPrompts.ShowError(QStringLiteral("Search on minimal 5 digits is mandatory!"));
        else if (!IsSafeMessageText(number))
            FPrompts.ShowError(QStringLiteral("Search text can not contain ^^ or a line break"));
        else
            break;
    }
    HandlerScope scope(*this);
    SendString(QStringLiteral("<SETSTARTDATECDR>") + WireDateTimeToText(platform::Timestamp()));
    SendString(QStringLiteral("<SETENDDATECDR>") + WireDateTimeToText(platform::Timestamp::currentLocal()));
    PrepareForDownload(QStringLiteral("Looking for data on SQL Server with number ") + number +
                       QStringLiteral("...."));
    SendString(QStringLiteral("<GETCDR>") + number);
}

void TZZ_Main_Form::PrepareForDownload(const QString& emptyViewText)
{
    SetScreenCursor(Qt::WaitCursor);
    CDRGridView->SetEmptyViewText(emptyViewText);
    DetachCDRTable();
    CDRData.close();
    MirrorDatabase.close();
    // The request is out from here on: a second one before the first rows arrive would mix two answers.
    SetLoading(true);
    LetPendingEventsRun();
}

void TZZ_Main_Form::CancelDownloadButtonClick()
{
    // The waiting answers go before the cancel is sent, never after: the server's "<QUIT>" may come
    // back at once, and dropping it would leave the window loading.
    {
        std::lock_guard lock(FArrivalLock);
        if (FMessageThread)
            FMessageThread->ClearMessages();
        FWaitingLength = 0;
    }
    // The report of a loss may have been among them.
    if (!FTCPClient->Connected()) {
        ReportConnectionLost();
        return;
    }
    SendString(QStringLiteral("<CANCEL>"));
    CancelDownloadButton->setEnabled(false);
    DownLoadButton->setEnabled(true);
}

void TZZ_Main_Form::HandleRecords(const QString& payload)
{
    StatusIndicator->SetState(StateIndicator::State::Yellow);
    const std::optional<int> count = ParseRecordCount(payload);
    FRecordsToGet = count.value_or(0);
    if (count)
        CDRGridView->SetEmptyViewText(FetchingRecordsText(*count));
}

void TZZ_Main_Form::HandleData(const QString& payload)
{
    SetScreenCursor(std::nullopt);
    SetLoading(true);
    FillMemDataFromText(CDRData, payload, false);
    RefreshCDRRows();
    const QString progress = ReceivedRecordsText(CDRData.rowCount(), FRecordsToGet);
    ProgressPanel->setText(progress);
    CDRGridView->SetEmptyViewText(progress);
    LetPendingEventsRun();
}

void TZZ_Main_Form::HandleDone()
{
    CDRGridView->SetEmptyViewText(QStringLiteral("Loading view..."));
    LetPendingEventsRun();
    SetLoading(false);
    try {
        // Shares the rows in the order they arrived; the sort below gives the grid's table rows of its
        // own only when it moves any.
        MirrorDatabase.copyFrom(CDRData);
    } catch (const std::exception&) {
        // The call trace then searches whatever the copy holds.
    }
    StatusIndicator->SetState(StateIndicator::State::Green);
    CDRData.addIndex(QStringLiteral("CallID"));
    if (CDRData.isOpen())
        CDRData.sortBy(CDRData.fieldNumber(u"CallID"));
    // Attached once, to the sorted table: every attach makes the grid order all rows again.
    AttachCDRTable();
    LetPendingEventsRun();
    UpdateSelectionStatus();
    SetScreenCursor(std::nullopt);
    unsetCursor();
}

void TZZ_Main_Form::HandleQuit()
{
    EndDownload(QStringLiteral("Aborted"));
}

// Ends a download that will not be completed, with an empty table.
void TZZ_Main_Form::EndDownload(const QString& emptyViewText)
{
    SetLoading(false);
    SetScreenCursor(std::nullopt);
    CDRData.clearIndexes();
    CDRData.close();
    CDRData.open();
    RefreshCDRRows();
    CDRGridView->SetEmptyViewText(emptyViewText);
    LetPendingEventsRun();
}

QString TZZ_Main_Form::CallTypeToName(const QString& callTypeId)
{
    return FCallTypeNames.Name(CallTypes, callTypeId, FLog);
}

void TZZ_Main_Form::CDRDataBeforePost(platform::MemTable& table, int firstRow, int rowCount)
{
    FConvertCDRRow(table, firstRow, rowCount);
}
