#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

// How the call-trace window compares call IDs, marks group membership and draws the cells of its two
// grids, decided from the values alone so that the rules can be checked without painting.

// A call or trace step ID as a number's text ("04711" and " 4711" both give "4711"), so that IDs the server
// writes with leading zeros still name the same call; a text that is not a whole number is only trimmed.
QString NormalisedId(const QString& callId);
bool SameId(const QString& left, const QString& right);

// "True" when the queue ID is a whole item of the comma-separated list of queues the member is active in,
// else "False".
QString GroupActiveText(const QString& activeGroups, const QString& queueId);

namespace CallflowColours {
inline const QColor Background(247, 247, 247);
inline const QColor SelectedBackground(0, 0, 128);
inline const QColor Text(0, 0, 0);
} // namespace CallflowColours

inline constexpr int RangImage = 44;
inline constexpr int LeftGroupImage = 49;
inline constexpr int IdleMemberImage = 50;
inline constexpr int UnavailableMemberImage = 51;
inline constexpr int BusyMemberImage = 52;
inline constexpr int PausedMemberImage = 56;
inline constexpr int DeliveredMemberImage = 57;

struct CallflowCellStyle
{
    QColor background = CallflowColours::Background;
    QColor textColour = CallflowColours::Text;
    QString text;
    // Top-aligned and never shortened, instead of vertically centred with an end ellipsis.
    bool fullText = false;
    int imageIndex = -1; // a picture of the small image list drawn instead of text
    // The picture fills the cell's bounds with only the left edge moved, not the text rectangle.
    bool imageInBounds = false;
    // False when a rule failed: the grid draws the cell itself with the colours above.
    bool ownDrawn = true;
};

// The colours of a cell: navy with the window colour for text on a selected row, else black on light grey.
CallflowCellStyle CallflowCellColours(bool selected, const QColor& windowColour);

// The rectangle text and pictures are drawn in: the cell's bounds less leftInset on the left and 3 pixels
// on the right.
QRect CallflowTextRect(const QRect& cell, int leftInset);
inline constexpr int TraceGridInset = 2;
inline constexpr int MemberGridInset = 1;
// The delivery mark's rectangle: the cell's bounds with the left edge moved right 3 pixels.
QRect DeliveredMarkRect(const QRect& cell);

// A cell of the trace grid. column is the field the column shows; text the cell's own text (for
// "ChangeDate" the date-time in the user's format). agentName gives the name of an extension.
CallflowCellStyle TraceCellStyle(const QString& column, const QString& text, bool selected,
                                 const QColor& windowColour,
                                 const std::function<QString(const QString&)>& agentName);

// The values of a member row that its cells depend on.
struct MemberRowValues
{
    QString extension;
    QString stateText;   // the State as text; empty when null
    QString groupActive; // the ActiveGroups field after marking: "True" or "False"
    QString status;
};

// The picture of a member's State column: -1 for none; nullopt when the State is not a whole number.
std::optional<int> MemberStateImage(const QString& stateText, const QString& groupActive);

// The Status text, with " - but Logged off from group" for an idle member outside the group.
QString MemberStatusText(const MemberRowValues& row);

// The member was offered the focused step's call: its extension occurs in the step's ConnectTo text.
bool IsDeliveredMember(const QString& extension, const QString& connectTo);

// A cell of the member grid. column is the field the column shows, "SelectColum" for the delivery mark;
// text is the cell's own text; connectTo the ConnectTo of the trace step in focus.
CallflowCellStyle MemberCellStyle(const QString& column, const QString& text, const MemberRowValues& row,
                                  const QString& connectTo, bool selected, const QColor& windowColour);
