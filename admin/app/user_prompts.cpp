#include "admin/app/user_prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <vector>

namespace {

// The program's texts separate their lines with single CRs.
QString ForDisplay(QString text)
{
    return text.replace(u'\r', u'\n');
}

// A message box whose text is never taken for markup.
int ShowBox(QMessageBox::Icon icon, const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), ForDisplay(text), buttons,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

} // namespace

void QtUserPrompts::ShowError(const QString& text)
{
    ShowBox(QMessageBox::Critical, text);
}

void QtUserPrompts::ShowWarning(const QString& text)
{
    ShowBox(QMessageBox::Warning, text);
}

void QtUserPrompts::ShowInformation(const QString& text)
{
    ShowBox(QMessageBox::Information, text);
}

bool QtUserPrompts::AskYesNo(const QString& text)
{
    return ShowBox(QMessageBox::Information, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtUserPrompts::InputQuery(const QString& caption, const QStringList& prompts, QStringList& values)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    auto* form = new QFormLayout(&dialog);
    std::vector<QLineEdit*> edits;
    for (qsizetype i = 0; i < prompts.size(); ++i) {
        auto* edit = new QLineEdit(values.value(i), &dialog);
        auto* label = new QLabel(ForDisplay(prompts.at(i)), &dialog);
        label->setTextFormat(Qt::PlainText);
        form->addRow(label, edit);
        edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.clear();
    for (const QLineEdit* edit : edits)
        values << edit->text();
    return true;
}

void QtUserPrompts::Beep()
{
    QApplication::beep();
}

std::optional<QString> QtUserPrompts::AskSaveFileName(const QString& title, const QString& filter,
                                                      const QString& defaultSuffix,
                                                      const QString& initialPath)
{
    QFileDialog dialog(QApplication::activeWindow(), title, initialPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(initialPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool QtUserPrompts::OpenDocument(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool QtUserPrompts::OpenWebPage(const QUrl& address)
{
    return QDesktopServices::openUrl(address);
}
