#include "admin/login_form.h"

#include "admin/sign_in_rules.h"
#include "admin/user_prompts.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>

namespace {

QLabel* PlaceLabel(const QString& text, int left, int top, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    return label;
}

} // namespace

TLoginForm::TLoginForm(UserPrompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FPrompts(prompts), UserName(new QLineEdit(this)),
      Password(new QLineEdit(this)), SavePassBox(new QCheckBox(QStringLiteral("Save password"), this)),
      CancelBtn(new QPushButton(QStringLiteral("Cancel"), this)),
      OKBtn(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("Login Orvanta wallboard"));
    setFixedSize(386, 242);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(252, 252, 252));
    setPalette(background);
    setAutoFillBackground(true);

    PlaceLabel(QStringLiteral("Username"), 63, 103, this);
    PlaceLabel(QStringLiteral("Password"), 60, 130, this);
    UserName->setObjectName(QStringLiteral("UserName"));
    UserName->setGeometry(117, 100, 140, UserName->sizeHint().height());
    Password->setObjectName(QStringLiteral("Password"));
    Password->setGeometry(117, 127, 140, Password->sizeHint().height());
    Password->setEchoMode(QLineEdit::Password);
    SavePassBox->setObjectName(QStringLiteral("SavePassBox"));
    SavePassBox->move(117, 150);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(109, 179, 75, 25);
    CancelBtn->setAutoDefault(false);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(190, 179, 75, 25);
    OKBtn->setDefault(true);
    OKBtn->setEnabled(false);

    auto* product = new QLabel(QStringLiteral("Orvanta Tallybook"), this);
    QFont productFont(QStringLiteral("Tahoma"));
    productFont.setPixelSize(13);
    productFont.setBold(true);
    product->setFont(productFont);
    product->setAlignment(Qt::AlignCenter);
    product->setGeometry(0, height() - 19, width(), 19);

    setTabOrder(UserName, Password);
    setTabOrder(Password, SavePassBox);
    setTabOrder(SavePassBox, CancelBtn);
    setTabOrder(CancelBtn, OKBtn);

    connect(Password, &QLineEdit::textChanged, this, &TLoginForm::PasswordChange);
    connect(CancelBtn, &QPushButton::clicked, this, &TLoginForm::CancelBtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &TLoginForm::OKBtnClick);
}

void TLoginForm::SetUserName(const QString& userName)
{
    UserName->setText(userName);
}

void TLoginForm::SetPassword(const QString& password)
{
    Password->setText(password);
}

void TLoginForm::SetSavePassword(bool save)
{
    SavePassBox->setChecked(save);
}

QString TLoginForm::UserNameText() const
{
    return UserName->text();
}

QString TLoginForm::PasswordText() const
{
    return Password->text();
}

bool TLoginForm::SavePassword() const
{
    return SavePassBox->isChecked();
}

void TLoginForm::done(int result)
{
    if (!FormCloseQuery()) {
        FConfirmed = false;
        return;
    }
    // Only the OK button confirms; every other way of closing counts as Cancel.
    QDialog::done(result == Accepted && FConfirmed ? Accepted : Rejected);
}

void TLoginForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        CancelBtnClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLoginForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ApplyRoundedMask();
}

void TLoginForm::PasswordChange()
{
    OKBtn->setEnabled(Password->text().size() > 4);
}

bool TLoginForm::FormCloseQuery()
{
    if (FCancelled)
        return true;
    if (UserName->text().isEmpty()) {
        FPrompts.ShowError(QStringLiteral("User name can not be empty"));
        return false;
    }
    if (!IsSafeMessageText(UserName->text())) {
        FPrompts.ShowError(QStringLiteral("User name can not contain ^^ or a line break"));
        return false;
    }
    return true;
}

void TLoginForm::OKBtnClick()
{
    FConfirmed = true;
    accept();
}

void TLoginForm::CancelBtnClick()
{
    FCancelled = true;
    reject();
}

void TLoginForm::ApplyRoundedMask()
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 25, 25);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}
