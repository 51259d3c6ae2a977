#include "admin/session/login_form.h"

#include "admin/app/small_images.h"
#include "admin/app/user_prompts.h"
#include "admin/session/sign_in_rules.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <algorithm>

namespace {

constexpr QSize ClientSize(386, 242);
constexpr int EditLeft = 117;
constexpr int EditWidth = 140;
constexpr int LabelGap = 6; // between a label and its edit box
constexpr int RowGap = 3;   // the least space between two rows
constexpr int ProductBand = 19;

// A label that ends just before its edit box and stands level with it, whatever the font's width.
QLabel* PlaceLabel(const QString& text, const QWidget& edit, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    const QSize size = label->sizeHint();
    label->setGeometry(edit.x() - LabelGap - size.width(), edit.y() + (edit.height() - size.height()) / 2,
                       size.width(), size.height());
    return label;
}

// The top of a row: where the design puts it, or lower when the row above reaches further down.
int RowTop(int designTop, const QWidget& above)
{
    return std::max(designTop, above.geometry().bottom() + 1 + RowGap);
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
    setFixedSize(ClientSize);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(252, 252, 252));
    setPalette(background);
    setAutoFillBackground(true);

    // The picture fills its box proportionally from the top; the box starts above the window's edge.
    const QSize picture = ProductPictureSize.scaled(173, 125, Qt::KeepAspectRatio);
    auto* Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap::fromImage(ProductPicture(picture)));
    Image1->setGeometry(QRect(QPoint(101, -13), picture));

    // The design's places hold at its own font; a larger font only moves the rows down.
    UserName->setObjectName(QStringLiteral("UserName"));
    UserName->setGeometry(EditLeft, RowTop(100, *Image1), EditWidth, UserName->sizeHint().height());
    Password->setObjectName(QStringLiteral("Password"));
    Password->setGeometry(EditLeft, RowTop(127, *UserName), EditWidth, Password->sizeHint().height());
    Password->setEchoMode(QLineEdit::Password);
    Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*" for every character
    PlaceLabel(QStringLiteral("Username"), *UserName, this);
    PlaceLabel(QStringLiteral("Password"), *Password, this);
    SavePassBox->setObjectName(QStringLiteral("SavePassBox"));
    SavePassBox->setGeometry(QRect(QPoint(EditLeft, RowTop(150, *Password)), SavePassBox->sizeHint()));
    const int buttonTop = RowTop(179, *SavePassBox);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(109, buttonTop, 75, 25);
    CancelBtn->setAutoDefault(false);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(190, buttonTop, 75, 25);
    OKBtn->setDefault(true);
    OKBtn->setEnabled(false);

    auto* product = new QLabel(QStringLiteral("Orvanta Tallybook"), this);
    QFont productFont(QStringLiteral("Tahoma"));
    productFont.setPixelSize(13);
    productFont.setBold(true);
    product->setFont(productFont);
    product->setAlignment(Qt::AlignCenter);
    product->setGeometry(0, height() - ProductBand, width(), ProductBand);
    CenterOnScreen();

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

void TLoginForm::CenterOnScreen()
{
    const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (target == nullptr)
        return;
    QRect placed = geometry();
    placed.moveCenter(target->geometry().center());
    move(placed.topLeft());
}
