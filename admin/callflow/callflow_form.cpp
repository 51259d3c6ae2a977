#include "admin/callflow/callflow_form.h"

#include "admin/app/small_images.h"
#include "admin/callflow/callflow_rules.h"
#include "transport/table_text.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <vector>

namespace {

struct GridColumn
{
    QString caption;
    QString field; // "SelectColum" names the column bound to no field
    int width = 0; // 0: the platform's default
};

const std::vector<GridColumn>& TraceColumns()
{
    static const std::vector<GridColumn> columns{
        {QStringLiteral("Time"), QStringLiteral("ChangeDate"), 128},
        {QStringLiteral("LoggedOn"), QStringLiteral("LoggedOn"), 153},
        {QStringLiteral("Group available"), QStringLiteral("Available"), 141},
        {QStringLiteral("Delivered to"), QStringLiteral("ConnectTo"), 100},
        {QStringLiteral("Rang"), QStringLiteral("RingConfirm"), 34},
        {QStringLiteral("Accepted by"), QStringLiteral("Accepted"), 114},
        {QStringLiteral("Reason"), QStringLiteral("Reason"), 309},
    };
    return columns;
}

const std::vector<GridColumn>& MemberColumns()
{
    static const std::vector<GridColumn> columns{
        {QStringLiteral("Extension"), QStringLiteral("Extension"), 78},
        {QStringLiteral("AgentName"), QStringLiteral("AgentName"), 200},
        {QStringLiteral("ChangedDate"), QStringLiteral("ChangedDate"), 0}, // MemberChangedDateColumn
        {QStringLiteral("State"), QStringLiteral("State"), 41},
        {QStringLiteral("Group active"), QStringLiteral("ActiveGroups"), 96},
        {QStringLiteral("Status"), QStringLiteral("Status"), 277},
        {QString(), QStringLiteral("SelectColum"), 28},
    };
    return columns;
}

constexpr int TraceTimeColumn = 0;
constexpr int MemberChangedDateColumn = 2;

// A date-time column grows to its widest text, so that no date-time is cut; it never shrinks below its
// design width or what it showed before.
void WidenToContent(QTableView* view, int column)
{
    const int before = view->columnWidth(column);
    view->resizeColumnToContents(column);
    view->setColumnWidth(column, std::max(before, view->columnWidth(column)));
}

QString FieldText(const platform::MemTable& table, int row, QStringView field)
{
    return table.text(row, table.fieldNumber(field));
}

// Orders two rows of a table by one field: empty values first, then by the field's type.
int CompareRows(const platform::MemTable& table, int field, int left, int right)
{
    const bool leftNull = table.isNull(left, field);
    const bool rightNull = table.isNull(right, field);
    if (leftNull || rightNull)
        return int(rightNull) - int(leftNull);
    const platform::MemField& definition = table.field(field);
    if (definition.isTimestamp()) {
        const auto order = table.timestamp(left, field) <=> table.timestamp(right, field);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (definition.type() == platform::MemFieldType::String)
        return QString::localeAwareCompare(table.string(left, field), table.string(right, field));
    const qint64 difference = table.integer(left, field) - table.integer(right, field);
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

} // namespace

// A read-only view of an in-memory table through a fixed list of columns, in the table's order or sorted
// by a column when its view asks for it.
class CallflowGridModel : public QAbstractTableModel
{
public:
    CallflowGridModel(const platform::MemTable& table, const std::vector<GridColumn>& columns,
                      QObject* parent)
        : QAbstractTableModel(parent), FTable(table), FColumns(columns)
    {}

    void Reload()
    {
        beginResetModel();
        FOrder.resize(FTable.isOpen() ? static_cast<size_t>(FTable.rowCount()) : 0);
        std::iota(FOrder.begin(), FOrder.end(), 0);
        SortOrder();
        endResetModel();
    }

    void sort(int column, Qt::SortOrder order) override
    {
        FSortColumn = column;
        FSortOrder = order;
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<int> tableRows;
        for (const QModelIndex& index : before)
            tableRows.push_back(TableRow(index.row()));
        SortOrder();
        QModelIndexList after;
        for (qsizetype i = 0; i < before.size(); ++i) {
            const auto moved = std::find(FOrder.begin(), FOrder.end(), tableRows[static_cast<size_t>(i)]);
            after.append(index(static_cast<int>(moved - FOrder.begin()), before.at(i).column()));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    const platform::MemTable& Table() const { return FTable; }
    int TableRow(int row) const { return FOrder.at(static_cast<size_t>(row)); }
    const GridColumn& Column(int column) const { return FColumns.at(static_cast<size_t>(column)); }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FOrder.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const int field = FTable.fieldIndex(Column(index.column()).field);
        if (field < 0)
            return {};
        return FTable.text(TableRow(index.row()), field);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return Column(section).caption;
    }

private:
    // Sorts the rows by the sort column's field; the arrival order stays among equal values and when the
    // column is bound to no field.
    void SortOrder()
    {
        if (FSortColumn < 0 || FSortColumn >= columnCount())
            return;
        const int field = FTable.fieldIndex(Column(FSortColumn).field);
        if (field < 0)
            return;
        std::stable_sort(FOrder.begin(), FOrder.end(), [&](int left, int right) {
            const int order = CompareRows(FTable, field, left, right);
            return FSortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
        });
    }

    const platform::MemTable& FTable;
    const std::vector<GridColumn>& FColumns;
    std::vector<int> FOrder;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};

namespace {

using CellStyleRule = std::function<CallflowCellStyle(
    const CallflowGridModel& model, const QModelIndex& index, bool selected, const QColor& windowColour)>;

// Paints the cells of a trace window's grid by its rule; a rule that fails leaves the cell to the
// standard drawing in the rule's colours.
class CallflowCellDelegate : public QStyledItemDelegate
{
public:
    CallflowCellDelegate(int textInset, CellStyleRule rule, QObject* parent)
        : QStyledItemDelegate(parent), FTextInset(textInset), FRule(std::move(rule))
    {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        // The system's window colour, not the grid's own light grey ground.
        const QColor windowColour = QApplication::palette().color(QPalette::Base);
        CallflowCellStyle style = CallflowCellColours(selected, windowColour);
        try {
            const auto* model = dynamic_cast<const CallflowGridModel*>(index.model());
            if (model)
                style = FRule(*model, index, selected, windowColour);
            else
                style.ownDrawn = false;
        } catch (const std::exception&) {
            style.ownDrawn = false;
        }
        if (style.ownDrawn)
            PaintOwn(painter, option, style);
        else
            PaintStandard(painter, option, index, style);
    }

private:
    void PaintOwn(QPainter* painter, const QStyleOptionViewItem& option, const CallflowCellStyle& style) const
    {
        painter->save();
        painter->fillRect(option.rect, style.background);
        const QRect textRect = CallflowTextRect(option.rect, FTextInset);
        if (style.imageIndex >= 0) {
            const QRect target = style.imageInBounds ? DeliveredMarkRect(option.rect) : textRect;
            const QPoint topLeft(target.left(), target.top() + (target.height() - SmallImageSize) / 2);
            painter->drawImage(topLeft, SmallImage(style.imageIndex));
        } else if (style.fullText) {
            painter->setPen(style.textColour);
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop, style.text);
        } else {
            painter->setPen(style.textColour);
            const QString shown = option.fontMetrics.elidedText(style.text, Qt::ElideRight, textRect.width());
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
        painter->restore();
    }

    void PaintStandard(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                       const CallflowCellStyle& style) const
    {
        QStyleOptionViewItem standard = option;
        standard.state.setFlag(QStyle::State_Selected, false);
        standard.palette.setColor(QPalette::Text, style.textColour);
        painter->fillRect(option.rect, style.background);
        QStyledItemDelegate::paint(painter, standard, index);
    }

    int FTextInset;
    CellStyleRule FRule;
};

void SetupGridLook(QTableView* view)
{
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSortingEnabled(false);
    view->verticalHeader()->hide();
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, CallflowColours::Background);
    view->setPalette(palette);
}

} // namespace

void DefineTraceFields(platform::MemTable& table)
{
    using platform::MemFieldType;
    table.addField(QStringLiteral("ID"), MemFieldType::Integer);
    table.addField(QStringLiteral("CallId"), MemFieldType::Integer);
    table.addField(QStringLiteral("ChangeDate"), MemFieldType::DateTime);
    table.addField(QStringLiteral("LoggedOn"), MemFieldType::String, 250);
    table.addField(QStringLiteral("Available"), MemFieldType::String, 250);
    table.addField(QStringLiteral("ConnectTo"), MemFieldType::String, 100);
    table.addField(QStringLiteral("RingConfirm"), MemFieldType::Integer);
    table.addField(QStringLiteral("Accepted"), MemFieldType::String, 15);
    table.addField(QStringLiteral("Reason"), MemFieldType::String, 250);
}

void DefineMemberFields(platform::MemTable& table)
{
    using platform::MemFieldType;
    table.addField(QStringLiteral("ID"), MemFieldType::Integer);
    table.addField(QStringLiteral("CallId"), MemFieldType::Integer);
    table.addField(QStringLiteral("Extension"), MemFieldType::String, 20);
    table.addField(QStringLiteral("ChangedDate"), MemFieldType::DateTime);
    table.addField(QStringLiteral("Status"), MemFieldType::String, 200);
    table.addField(QStringLiteral("AgentName"), MemFieldType::String, 100);
    table.addField(QStringLiteral("State"), MemFieldType::Integer);
    table.addField(QStringLiteral("ActiveGroups"), MemFieldType::String, 250);
}

TZZ_Callflow_Form::TZZ_Callflow_Form(QWidget* owner, CallflowFormContext context)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FContext(std::move(context))
{
    setAttribute(Qt::WA_DeleteOnClose);
    DefineTraceFields(dxMemData);
    DefineMemberFields(MemberDetailsStatus);
    BuildWindow();
    FormCreate();
}

void TZZ_Callflow_Form::FormCreate()
{
    FActiveID.clear();
}

void TZZ_Callflow_Form::BuildWindow()
{
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(958, 516);

    auto* heading = new QWidget(this);
    heading->setFixedHeight(65);
    GroupnameLabel = new QLabel(heading);
    QFont groupFont(QStringLiteral("Tahoma"));
    groupFont.setPixelSize(19);
    groupFont.setBold(true);
    GroupnameLabel->setFont(groupFont);
    CaptionLabel = new QLabel(heading);
    // Both show the server's names and numbers, which are text, never markup.
    GroupnameLabel->setTextFormat(Qt::PlainText);
    CaptionLabel->setTextFormat(Qt::PlainText);
    auto* headingLayout = new QVBoxLayout(heading);
    headingLayout->addWidget(GroupnameLabel);
    headingLayout->addWidget(CaptionLabel);

    DataSource1 = new CallflowGridModel(dxMemData, TraceColumns(), this);
    DataSource2 = new CallflowGridModel(MemberDetailsStatus, MemberColumns(), this);
    cxGrid1DBTableView1 = BuildGrid(DataSource1);
    cxGrid2DBTableView1 = BuildGrid(DataSource2);
    // The steps keep the order they arrived in; the members start newest first and the user may sort them.
    cxGrid2DBTableView1->horizontalHeader()->setSortIndicator(MemberChangedDateColumn, Qt::DescendingOrder);
    cxGrid2DBTableView1->setSortingEnabled(true);

    cxGrid1DBTableView1->setItemDelegate(new CallflowCellDelegate(
        TraceGridInset,
        [this](const CallflowGridModel& model, const QModelIndex& index, bool selected,
               const QColor& window) {
            const QString text = model.data(index, Qt::DisplayRole).toString();
            return TraceCellStyle(model.Column(index.column()).field, text, selected, window,
                                  FContext.agentName);
        },
        cxGrid1DBTableView1));
    cxGrid2DBTableView1->setItemDelegate(new CallflowCellDelegate(
        MemberGridInset,
        [this](const CallflowGridModel& model, const QModelIndex& index, bool selected,
               const QColor& window) {
            const platform::MemTable& table = model.Table();
            const int row = model.TableRow(index.row());
            const MemberRowValues values{FieldText(table, row, u"Extension"), FieldText(table, row, u"State"),
                                         FieldText(table, row, u"ActiveGroups"),
                                         FieldText(table, row, u"Status")};
            const QString text = model.data(index, Qt::DisplayRole).toString();
            return MemberCellStyle(model.Column(index.column()).field, text, values, FocusedConnectTo(),
                                   selected, window);
        },
        cxGrid2DBTableView1));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setHandleWidth(4);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(cxGrid1DBTableView1);
    splitter->addWidget(cxGrid2DBTableView1);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({516 - 65 - 4 - 204, 204});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(heading);
    layout->addWidget(splitter, 1);

    connect(cxGrid1DBTableView1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { StepFocusChanged(current.row()); });
}

QTableView* TZZ_Callflow_Form::BuildGrid(CallflowGridModel* model)
{
    auto* view = new QTableView(this);
    view->setModel(model);
    SetupGridLook(view);
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->Column(column).width > 0)
            view->setColumnWidth(column, model->Column(column).width);
    }
    return view;
}

void TZZ_Callflow_Form::LoadTrace(QStringView payload)
{
    FDataChangeAttached = false;
    FillMemDataFromText(dxMemData, payload, true);
    DataSource1->Reload();
    WidenToContent(cxGrid1DBTableView1, TraceTimeColumn);
    if (DataSource1->rowCount() > 0)
        cxGrid1DBTableView1->setCurrentIndex(DataSource1->index(0, 0));
    FDataChangeAttached = true;
    DataSource1DataChange();
}

void TZZ_Callflow_Form::DataSource1DataChange()
{
    if (!dxMemData.isOpen() || dxMemData.rowCount() == 0 || dxMemData.eof())
        return;
    const QString id = FieldText(dxMemData, dxMemData.currentRow(), u"ID");
    if (id == FActiveID)
        return;
    FActiveID = id;
    FContext.sendString(QStringLiteral("<MEMBERSTATE>") + id);
}

void TZZ_Callflow_Form::ShowMembers(const platform::MemTable& members)
{
    MemberDetailsStatus.copyFrom(members);
    DataSource2->Reload();
    WidenToContent(cxGrid2DBTableView1, MemberChangedDateColumn);
}

QString TZZ_Callflow_Form::FocusedConnectTo() const
{
    if (!dxMemData.isOpen() || dxMemData.eof())
        return {};
    return FieldText(dxMemData, dxMemData.currentRow(), u"ConnectTo");
}

void TZZ_Callflow_Form::FocusStep(int row)
{
    cxGrid1DBTableView1->setCurrentIndex(DataSource1->index(row, 0));
}

void TZZ_Callflow_Form::StepFocusChanged(int row)
{
    if (row < 0 || row >= dxMemData.rowCount())
        return;
    dxMemData.setCurrentRow(DataSource1->TableRow(row));
    cxGrid2DBTableView1->viewport()->update();
    if (FDataChangeAttached)
        DataSource1DataChange();
}

void TZZ_Callflow_Form::closeEvent(QCloseEvent* event)
{
    // The window is freed later; without its name a new trace of the call makes a fresh window meanwhile.
    setObjectName(QString());
    QWidget::closeEvent(event);
}
