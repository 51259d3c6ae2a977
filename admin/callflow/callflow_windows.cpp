#include "admin/callflow/callflow_windows.h"

#include "admin/app/name_lookups.h"
#include "admin/callflow/callflow_form.h"
#include "admin/callflow/callflow_rules.h"
#include "transport/table_text.h"

#include <QLabel>
#include <QWidget>
#include <memory>

namespace {

const QString WindowNamePrefix = QStringLiteral("CALLFLOW_");

// The "CallId" of the first record of a table text, as a number's text; empty without one.
QString FirstCallId(const QString& payload)
{
    platform::MemTable steps;
    FillMemDataFromText(steps, payload, true);
    const int field = steps.fieldIndex(u"CallId");
    if (steps.rowCount() == 0 || field < 0)
        return {};
    return NormalisedId(steps.text(0, field));
}

QString RowText(const platform::MemTable& table, QStringView field)
{
    return table.text(table.currentRow(), table.fieldNumber(field));
}

} // namespace

CallflowWindows::CallflowWindows(CallflowHost host) : FHost(std::move(host))
{
    DefineMemberFields(MemberDetailsStatus);
}

void CallflowWindows::Analyze1Click(const std::optional<QString>& selectedCallId)
{
    if (!selectedCallId)
        return;
    FHost.sendString(QStringLiteral("<ANALYZE>") + *selectedCallId);
}

TZZ_Callflow_Form* CallflowWindows::FindCallflowWindow(const QString& callId) const
{
    return FHost.owner->findChild<TZZ_Callflow_Form*>(WindowNamePrefix + NormalisedId(callId),
                                                      Qt::FindDirectChildrenOnly);
}

void CallflowWindows::ShowCallFlow(const QString& payload)
{
    try {
        const QString callId = FirstCallId(payload);
        if (callId.isEmpty()) {
            FHost.prompts.ShowInformation(QStringLiteral("No trace information available for this CallId"));
            return;
        }
        if (TZZ_Callflow_Form* open = FindCallflowWindow(callId)) {
            open->show();
            open->raise();
            open->activateWindow();
            return;
        }
        if (!LocateMasterCall(callId)) {
            FHost.prompts.ShowError(QStringLiteral("CallId not found in mirrorDB"));
            return;
        }
        OpenCallflowWindow(callId, payload);
    } catch (const std::exception& error) {
        FHost.prompts.ShowError(QStringLiteral("Error loading data from Callflow. ") +
                                QString::fromUtf8(error.what()));
    }
}

void CallflowWindows::OpenCallflowWindow(const QString& callId, const QString& payload)
{
    platform::MemTable& mirror = FHost.MirrorDatabase;
    const QString queueId = RowText(mirror, u"QueueID");
    CallflowFormContext context{FHost.sendString, [this](const QString& extension) {
                                    return GetAgentName(FHost.UsersData, extension, FHost.log);
                                }};
    // Owned here until it is shown, so that a trace that fails to load leaves no hidden window behind.
    auto form = std::make_unique<TZZ_Callflow_Form>(FHost.owner, std::move(context));
    form->setObjectName(WindowNamePrefix + callId);
    form->setWindowTitle(QStringLiteral("Call trace (CallId ") + callId + QLatin1Char(')'));
    form->GroupnameLabel->setText(GroupName(queueId));
    form->CaptionLabel->setText(QStringLiteral("Call from ") + RowText(mirror, u"OriginationNumber") +
                                QStringLiteral(" at ") + RowText(mirror, u"StartTime"));
    form->QueueID = queueId;
    form->LoadTrace(payload);
    form->move(FHost.owner->geometry().center() - form->rect().center());
    form.release()->show();
}

bool CallflowWindows::LocateMasterCall(const QString& callId)
{
    platform::MemTable& mirror = FHost.MirrorDatabase;
    const int field = mirror.fieldIndex(u"MasterCallID");
    if (!mirror.isOpen() || field < 0)
        return false;
    for (int row = 0; row < mirror.rowCount(); ++row) {
        if (SameId(mirror.text(row, field), callId)) {
            mirror.setCurrentRow(row);
            return true;
        }
    }
    return false;
}

QString CallflowWindows::GroupName(const QString& queue)
{
    try {
        return QueueToGroupName(FHost.GroupsData, queue);
    } catch (const platform::MemTableError&) {
        return {}; // the groups never arrived: the group is unknown
    }
}

void CallflowWindows::ShowMemberDetails(const QString& payload)
{
    try {
        // Closed first, so that an answer without rows leaves no rows of an earlier one behind.
        MemberDetailsStatus.close();
        FillMemDataFromText(MemberDetailsStatus, payload, true);
        if (MemberDetailsStatus.rowCount() == 0)
            return;
        TZZ_Callflow_Form* form =
            FindCallflowWindow(MemberDetailsStatus.text(0, MemberDetailsStatus.fieldNumber(u"CallId")));
        if (!form)
            return;
        // The last answer is shown whatever step its rows name: a server may number its member rows
        // otherwise than its steps.
        MarkGroupActive(form->QueueID);
        form->ShowMembers(MemberDetailsStatus);
    } catch (const std::exception&) {
        // A broken answer changes no window.
    }
}

void CallflowWindows::MarkGroupActive(const QString& queueId)
{
    const int field = MemberDetailsStatus.fieldNumber(u"ActiveGroups");
    for (int row = 0; row < MemberDetailsStatus.rowCount(); ++row) {
        const QString active = GroupActiveText(MemberDetailsStatus.string(row, field), queueId);
        MemberDetailsStatus.setText(row, field, active);
    }
}
