#pragma once

#include "platform/mem_table.h"

#include <QString>
#include <functional>
#include <optional>

class AdminLog;
class QWidget;
class TZZ_Callflow_Form;

// The message boxes of the call trace, answered by tests.
class CallflowPrompts
{
public:
    virtual ~CallflowPrompts() = default;
    virtual void ShowInformation(const QString& text) = 0;
    virtual void ShowError(const QString& text) = 0;
};

// What the call trace uses of the main window.
struct CallflowHost
{
    QWidget* owner = nullptr; // owns the trace windows and finds them by name
    platform::MemTable& MirrorDatabase;
    platform::MemTable& GroupsData;
    platform::MemTable& UsersData;
    AdminLog& log;
    CallflowPrompts& prompts;
    std::function<void(const QString&)> sendString; // to the queue server; its result is ignored
};

// The main window's side of the call trace: asks for a call's trace, opens one trace window per traced
// call, and hands each answer with member states to the window of its call.
class CallflowWindows
{
public:
    explicit CallflowWindows(CallflowHost host);

    // Asks for the trace of the first selected CDR row's call; nothing without a selected row.
    void Analyze1Click(const std::optional<QString>& selectedCallId);
    // The payload of "<CALLFLOW>".
    void ShowCallFlow(const QString& payload);
    // The payload of "<MEMBERDETAILS>".
    void ShowMemberDetails(const QString& payload);

    // The open trace window of the call, or nullptr.
    TZZ_Callflow_Form* FindCallflowWindow(const QString& callId) const;

    // Staging table of the latest member states.
    platform::MemTable MemberDetailsStatus{QStringLiteral("MemberDetailsStatus")};

private:
    void OpenCallflowWindow(const QString& callId, const QString& payload);
    // Leaves the mirror table on the first row of the master call; false when it holds none.
    bool LocateMasterCall(const QString& callId);
    QString GroupName(const QString& queue);
    void MarkGroupActive(const QString& queueId);

    CallflowHost FHost;
};
