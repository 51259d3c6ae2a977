#pragma once

#include "admin/app/admin_log.h"
#include "admin/app/admin_settings.h"
#include "admin/app/name_lookups.h"
#include "admin/recordings/recording_actions.h"
#include "admin/recordings/recording_cache.h"
#include "platform/mem_table.h"
#include "platform/settings_store.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QTime>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CallflowPrompts;
class CallflowWindows;
class CDRCellDelegate;
class CDRFilterProxyModel;
class CDRGridViewWidget;
class MemTableModel;
class PasswordKeyring;
class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QKeyEvent;
class QModelIndex;
class QMouseEvent;
class QProgressBar;
class QTimer;
class QTimeEdit;
class Ribbon;
class RibbonGroup;
class StateIndicator;
class TMessageThread;
class TRichTCPClient;
class UserPrompts;
struct TaggedMessage;

// The update proxy the server hands over with "<PROXY>"; kept in memory only.
struct TOVTProxy
{
    QString Server;
    QString UserID;
    QString Password;
};

// The recording administrator's main window: it owns the connection to the queue server and the queue
// of received messages for its whole life, signs in, handles every message and downloads the CDRs.
class TZZ_Main_Form : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the window and runs FormCreate: folders, log, settings, message queue, the connection and,
    // when that fails, the address prompt. The window stays hidden until the server includes the queues.
    TZZ_Main_Form(UserPrompts& prompts, PasswordKeyring& keyring, QWidget* parent = nullptr);
    ~TZZ_Main_Form() override;

    // Set when the program is to end without the steps of an orderly close (the address prompt or the
    // sign-in cancelled, a mandatory update).
    bool TerminateRequested() const { return FTerminateRequested; }

    QString GetComputerNameX() const;

    // The end of the session (a termination signal): closes the open dialogs as their user would, then
    // the window with its orderly close; messages that arrive meanwhile are no longer handled.
    void EndSession();

    void ProcessMessage(const QString& aMessage);
    // The transport's arrival callback, on the reader thread.
    void ClientArrive(const QString& aMessage);

    void SetLoading(bool loading);
    bool Loading() const { return aLoading; }
    void DownLoadButtonClick();
    void AdvancedSearchButtonClick();
    void CancelDownloadButtonClick();
    void ChangeServerAddress();
    // Whether the connection to the server has been lost and not made again.
    bool ConnectionLost() const { return FConnectionLost; }

    // Brings a call's recording into the cache for an action: a cached recording is handed on through
    // the message queue at once, any other is asked of the server. The path the recording has in the
    // cache.
    QString RequestRecording(const QString& callId, TActionAfterDownload action);
    void PlayRecordedMessageButtonClick();
    void ExportWAVButtonClick();
    void NeverRemoveButtonClick();
    void SetPlayDeviceButtonClick();
    TPLayBackdevice PlayBackDevice() const { return FSettings.FPLayBackdevice; }
    // The drop of a dragged recording: requests it and waits a bounded time for it; its cache path, or
    // empty when it did not come in time (a late recording then stays in the cache untouched).
    QString FetchDroppedRecording(const QString& callId);

    QString AppVersion() const { return FAppVersion; }
    QString TempFolder() const { return FTempFolder; }
    int RecordsToGet() const { return FRecordsToGet; }
    int DBCap() const { return FDBCap; }
    int DBFill() const { return FDBFill; }
    const TOVTProxy& Proxy() const { return FProxy; }

    platform::MemTable CDRData{QStringLiteral("CDRData")};
    platform::MemTable MirrorDatabase{QStringLiteral("MirrorDatabase")};
    platform::MemTable UsersData{QStringLiteral("UsersData")};
    platform::MemTable GroupsData{QStringLiteral("GroupsData")};
    platform::MemTable CallTypes{QStringLiteral("CallTypes")};

signals:
    // The user has closed the window and its orderly close has run: the program ends with it.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Counts the handlers that let pending window events run, so that a close request arriving inside
    // them waits until they have returned instead of freeing what they still use.
    class HandlerScope;

    // Runs work that lets pending window events run, so that a close request waits for its end.
    void RunLettingEventsRun(const std::function<void()>& work);

    void BuildWindow();
    void BuildRibbon();
    void BuildStatusBar();
    QAction* AddCommand(const QString& objectName, const QString& caption, const QString& hint);

    void FormCreate();
    void FormClose();
    void CreateFolders();
    void LoadSettings();
    void SaveSettings();
    void ConnectToServer();
    bool AskForServerAddress();
    void GreetingTimedOut();
    // The transport's report that the connection ended, on any thread.
    void ClientDisconnected();
    void HandleConnectionLost();
    void ReportConnectionLost();
    bool ServerReachable();
    bool OfferReconnect();
    void ContinueEndingSession();
    void StopMessageQueue();
    void ReleaseConnection();
    void RequestTerminate();
    void SendString(const QString& message);
    void StoreGridLayout();

    void Dispatch(const TaggedMessage& message);
    void HandleHello(const QString& serverVersion);
    void HandleNoLoginAllowed();
    void HandleProxy(const QString& payload);
    void HandleNoAccess();
    void HandleFileNotFound();
    void HandleStop();
    void HandleRecords(const QString& payload);
    void HandleData(const QString& payload);
    void HandleDone();
    void HandleQuit();
    void EndDownload(const QString& emptyViewText);
    void ShowDatabaseFill(const QString& payload);
    void FillUserFilter();
    void CheckForUpdate(const QString& serverVersion, bool mandatory);

    void StartTimeEditExit();
    void EndTimeEditExit();
    void PrepareForDownload(const QString& emptyViewText);
    QString CallTypeToName(const QString& callTypeId);
    // Converts the rows a download posts together.
    void CDRDataBeforePost(platform::MemTable& table, int firstRow, int rowCount);

    // The grid: its filter model, cell drawing, columns, filters and selection (main_form_grid.cpp).
    void BuildGrid();
    void BuildSearchBox(RibbonGroup* group);
    void AttachCDRTable();
    void DetachCDRTable();
    // Shows the table's rows again after they changed under an attached grid.
    void RefreshCDRRows();
    // The CDR table's row behind a row of the grid; -1 for none.
    int TableRowOf(const QModelIndex& index) const;
    void dxBarUserFilterChange();
    void SearchPhoneEditChange(const QString& text);
    bool SearchPhoneEditKeyPress(const QKeyEvent& event);
    void ApplyGridFilter();
    void GridFilterCleared();
    void UpdateSelectionStatus();
    void CDRGridViewSelectionChanged();

    // The call trace and the "Help" tab (main_form_callflow.cpp).
    void CreateCallflow();
    void Analyze1Click();
    void BuildHelpTab();

    // The exports (main_form_exports.cpp).
    void ExportCSVButtonClick();
    void ExportPDFClick();

    // Recordings (main_form_recordings.cpp).
    void BuildRecordingCommands(RibbonGroup* group);
    void ClientFileRecieved(const QString& aFileName);
    void HandlePlayWav(const QString& payload);
    void PlayRecording(const QString& path);
    void PlayIntegrated(const QString& path);
    void SaveRecordingAs(const QString& path);
    // The CDR table's row of the grid's first selected row, nothing without a selection.
    std::optional<int> SelectedCDRRow() const;
    QString CallIdAt(int row) const;

    // Mouse handling of the grid: the hand cursor, clicks and dragging recordings (main_form_drag.cpp).
    struct GridCell
    {
        int Row;       // row of the CDR table
        QString Field; // the column's field
    };
    std::optional<GridCell> CDRCellAt(const QPoint& position) const;
    bool HasRecording(int row) const;
    bool IsClickable(const GridCell& cell) const;
    void CDRGridViewMouseDown(const QMouseEvent& event);
    void CDRGridViewMouseMove(const QMouseEvent& event);
    // True when the release played a recording or asked for a call's trace.
    bool CDRGridViewMouseUp(const QMouseEvent& event);
    void StartRecordingDrag();

    UserPrompts& FPrompts;
    AdminLog FLog;
    AdminLog FUpdateLog; // the web update component's "WUPDATE.LOG"
    platform::SettingsStore FStore{platform::SettingsScope::User};
    AdminSettings FSettings;

    QString FAppVersion;
    QString FDocsFolder;
    QString FTracingFolder;
    QString FTempFolder;
    RecordingCache FRecordings{QString()};
    PendingRecordings FPendingRecordings;
    QPoint FDragStartPos;
    QString FDragCallID;       // the call whose recording a drag would carry; empty when none
    bool FFileDropped = false; // the current drag's drop has asked for its recording
    QString aFilterName;
    QString aFilterExtension;
    QString sSearchNumber;
    bool aFilterActive = false;
    bool FColumnsLaidOut = false;
    bool FExportBusy = false; // a report is being laid out: no download or other export meanwhile
    QString aCompName;

    std::mutex FArrivalLock;   // guards FMessageThread against the reader thread's ClientArrive
    qint64 FWaitingLength = 0; // characters of the server's messages waiting in the queue; FArrivalLock
    std::unique_ptr<TMessageThread> FMessageThread;
    std::unique_ptr<TRichTCPClient> FTCPClient;
    std::unique_ptr<CallflowPrompts> FCallflowPrompts;
    std::unique_ptr<CallflowWindows> FCallflow;

    TOVTProxy FProxy;
    std::function<void(platform::MemTable&, int, int)> FConvertCDRRow;
    CallTypeNames FCallTypeNames;
    int FRecordsToGet = 0;
    int FDBCap = 0;
    int FDBFill = 0;
    QTime sStartTime;
    QTime aEndTime;
    bool aLoading = false;
    bool FTerminateRequested = false;
    bool FConnectionLost = false;
    bool FEndingSession = false;
    QTimer* FGreetingTimer = nullptr;
    std::atomic<bool> FGreetingArrived{false}; // set on the reader thread
    QTimer* FEndSessionTimer = nullptr;
    QPointer<QWidget> FEscapedDialog; // the dialog the end of the session last sent Escape
    int FHandlerDepth = 0;
    bool FCloseDeferred = false;

    Ribbon* dxRibbon = nullptr;
    QWidget* CDRTab = nullptr;
    QDateEdit* StartDate = nullptr;
    QDateEdit* EndDate = nullptr;
    QTimeEdit* StartTimeEdit = nullptr;
    QTimeEdit* EndTimeEdit = nullptr;
    QComboBox* dxBarUserFilter = nullptr;
    QAction* DownLoadButton = nullptr;
    QAction* AdvancedSearchButton = nullptr;
    QAction* CancelDownloadButton = nullptr;
    QAction* PlayRecordedMessageButton = nullptr;
    QAction* NeverRemoveButton = nullptr;
    QAction* ExportWAVButton = nullptr;
    QAction* SetPlayDeviceButton = nullptr;
    QAction* ExportCSVButton = nullptr;
    QAction* ExportPDF = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* ExportMenu = nullptr;
    QAction* NeverRemove1 = nullptr;
    QAction* Refresh = nullptr;
    QAction* Analyze = nullptr;
    CDRGridViewWidget* CDRGridView = nullptr;
    MemTableModel* CDRDataSource = nullptr;
    CDRFilterProxyModel* FGridModel = nullptr;
    CDRCellDelegate* FCellDelegate = nullptr;
    QLineEdit* SearchPhoneEdit = nullptr;
    QAction* FSearchClearButton = nullptr;
    QTimer* FilterOutComeTimer = nullptr;
    StateIndicator* StatusIndicator = nullptr;
    QLabel* ProgressPanel = nullptr;
    QLabel* FConnectionLabel = nullptr; // beside the indicator while the connection is lost
    QWidget* dxRibbonStatusBar1Container = nullptr;
    QProgressBar* cxProgressBar = nullptr;
};
