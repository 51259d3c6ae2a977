#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class UserPrompts;

// The borderless sign-in dialog with its rounded outline, centred on the screen.
class TLoginForm : public QDialog
{
    Q_OBJECT

public:
    TLoginForm(UserPrompts& prompts, QWidget* parent);

    void SetUserName(const QString& userName);
    void SetPassword(const QString& password);
    void SetSavePassword(bool save);

    QString UserNameText() const;
    QString PasswordText() const;
    bool SavePassword() const;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PasswordChange();
    bool FormCloseQuery();
    void OKBtnClick();
    void CancelBtnClick();
    void ApplyRoundedMask();
    // Places the dialog in the middle of its screen rather than over its (hidden) owner.
    void CenterOnScreen();

    UserPrompts& FPrompts;
    QLineEdit* UserName;
    QLineEdit* Password;
    QCheckBox* SavePassBox;
    QPushButton* CancelBtn;
    QPushButton* OKBtn;
    bool FCancelled = false;
    bool FConfirmed = false;
};
