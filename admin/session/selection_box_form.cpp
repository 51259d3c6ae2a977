#include "admin/session/selection_box_form.h"

#include "admin/recordings/recording_actions.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TSelectionBoxForm::TSelectionBoxForm(QWidget* owner) : QDialog(owner, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Select audiodevice"));
    setFixedSize(401, 132);

    cxRadioGroup1 = new QGroupBox(QStringLiteral("Select your audio playback device"), this);
    cxRadioGroup1->setObjectName(QStringLiteral("cxRadioGroup1"));
    auto* itemLayout = new QVBoxLayout(cxRadioGroup1);
    FItems = new QButtonGroup(this);
    const QString captions[] = {QStringLiteral("Integrated Orvanta device"),
                                QStringLiteral("Default Windows device")};
    for (int index = 0; index < 2; ++index) {
        auto* item = new QRadioButton(captions[index], cxRadioGroup1);
        FItems->addButton(item, index);
        itemLayout->addWidget(item);
    }

    cxButton1 = new QPushButton(QStringLiteral("OK"), this);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(cxRadioGroup1, 1);
    layout->addWidget(cxButton1, 0, Qt::AlignBottom);
}

int TSelectionBoxForm::ItemIndex() const
{
    return FItems->checkedId();
}

void TSelectionBoxForm::SetItemIndex(int index)
{
    if (QAbstractButton* item = FItems->button(index))
        item->setChecked(true);
}

std::optional<TPLayBackdevice> ChoosePlaybackDevice(QWidget* owner, TPLayBackdevice current)
{
    TSelectionBoxForm dialog(owner);
    dialog.SetItemIndex(DeviceDialogItem(current));
    if (owner) {
        QRect bounds = dialog.frameGeometry();
        bounds.moveCenter(owner->frameGeometry().center());
        dialog.move(bounds.topLeft());
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return DeviceOfDialogItem(dialog.ItemIndex());
}
