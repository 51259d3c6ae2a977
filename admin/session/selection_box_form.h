#pragma once

#include "admin/app/admin_settings.h"

#include <QDialog>
#include <optional>

class QButtonGroup;
class QGroupBox;
class QPushButton;

// The playback device dialog: a radio group of the two devices and an OK button. Its close box closes it
// without the OK result.
class TSelectionBoxForm : public QDialog
{
    Q_OBJECT

public:
    explicit TSelectionBoxForm(QWidget* owner);

    // The checked item: 0 the integrated player, 1 the desktop's default player, -1 none.
    int ItemIndex() const;
    void SetItemIndex(int index);

    QGroupBox* cxRadioGroup1 = nullptr;
    QPushButton* cxButton1 = nullptr;

private:
    QButtonGroup* FItems = nullptr;
};

// Shows the device dialog modally with the current device pre-selected; the device confirmed with "OK",
// nothing when the dialog was closed otherwise or no item was checked.
std::optional<TPLayBackdevice> ChoosePlaybackDevice(QWidget* owner, TPLayBackdevice current);
