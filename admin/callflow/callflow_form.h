#pragma once

#include "platform/mem_table.h"

#include <QWidget>
#include <functional>

class QLabel;
class QTableView;
class CallflowGridModel;

// What a trace window needs of the main window: the way to the queue server and the agents' names.
struct CallflowFormContext
{
    std::function<void(const QString&)> sendString;   // result ignored
    std::function<QString(const QString&)> agentName; // "Unknown" for an unknown extension
};

// The trace window of one queued call: the distribution steps in the upper grid and, for the step in
// focus, the states of the group's members in the lower grid, which it asks the queue server for.
class TZZ_Callflow_Form : public QWidget
{
    Q_OBJECT

public:
    TZZ_Callflow_Form(QWidget* owner, CallflowFormContext context);

    // Loads the trace steps (the table text of "<CALLFLOW>"), shows them and requests the member states of
    // the first step.
    void LoadTrace(QStringView payload);
    // Requests the member states of the step in focus when it is not the one requested last.
    void DataSource1DataChange();
    // Shows the member rows of the table (already marked for this window's group).
    void ShowMembers(const platform::MemTable& members);

    // "ID" of the step whose member states were requested last; empty until the first request.
    const QString& ActiveID() const { return FActiveID; }
    // The ConnectTo text of the step in focus; empty without steps.
    QString FocusedConnectTo() const;
    // Moves the focus of the trace grid to the step in the row.
    void FocusStep(int row);

    QString QueueID;
    QLabel* GroupnameLabel = nullptr;
    QLabel* CaptionLabel = nullptr;
    QTableView* cxGrid1DBTableView1 = nullptr;
    QTableView* cxGrid2DBTableView1 = nullptr;
    platform::MemTable dxMemData{QStringLiteral("dxMemData")};
    platform::MemTable MemberDetailsStatus{QStringLiteral("MemberDetailsStatus")};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void BuildWindow();
    QTableView* BuildGrid(CallflowGridModel* model);
    void StepFocusChanged(int row);

    CallflowFormContext FContext;
    QString FActiveID;
    bool FDataChangeAttached = true;
    CallflowGridModel* DataSource1 = nullptr;
    CallflowGridModel* DataSource2 = nullptr;
};

// Sets up the fields of a trace table and of a member table.
void DefineTraceFields(platform::MemTable& table);
void DefineMemberFields(platform::MemTable& table);
