#include "admin/app/user_prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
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

} // namespace

void QtUserPrompts::ShowError(const QString& text)
{
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          ForDisplay(text));
}

void QtUserPrompts::ShowWarning(const QString& text)
{
    QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                         ForDisplay(text));
}

void QtUserPrompts::ShowInformation(const QString& text)
{
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                             ForDisplay(text));
}

bool QtUserPrompts::AskYesNo(const QString& text)
{
    return QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                                    ForDisplay(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtUserPrompts::InputQuery(const QString& caption, const QStringList& prompts, QStringList& values)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    auto* form = new QFormLayout(&dialog);
    std::vector<QLineEdit*> edits;
    for (qsizetype i = 0; i < prompts.size(); ++i) {
        auto* edit = new QLineEdit(values.value(i), &dialog);
        form->addRow(ForDisplay(prompts.at(i)), edit);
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
