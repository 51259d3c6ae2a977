// The real message boxes and input prompts: their texts are shown as they stand, so that markup in a
// name from the server is read, never obeyed.
#include "admin/app/user_prompts.h"
#include "admin_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace admin_test;

namespace {

const QString Markup = QStringLiteral("<font size=6 color=red>Night</font>\r<b>queue</b>");
const QString Shown = QStringLiteral("<font size=6 color=red>Night</font>\n<b>queue</b>");

// Closes each modal dialog the moment it shows, noting the format and text of its labels.
class DialogAnswerer
{
public:
    DialogAnswerer()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
        FTimer.start(10);
    }

    std::vector<std::pair<Qt::TextFormat, QString>> Seen;

private:
    void Answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Seen.emplace_back(box->textFormat(), box->text());
            QAbstractButton* button = box->button(QMessageBox::Yes);
            (button != nullptr ? button : box->button(QMessageBox::Ok))->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                Seen.emplace_back(label->textFormat(), label->text());
            dialog->reject();
        }
    }

    QTimer FTimer;
};

TEST(QtUserPromptsTest, BoxesAndPromptsShowTheirTextsAsPlainText)
{
    EnsureApplication();
    QtUserPrompts prompts;
    DialogAnswerer answerer;
    prompts.ShowError(Markup);
    prompts.ShowWarning(Markup);
    prompts.ShowInformation(Markup);
    EXPECT_TRUE(prompts.AskYesNo(Markup));
    QStringList values{QStringLiteral("a")};
    EXPECT_FALSE(prompts.InputQuery(QStringLiteral("Caption"), {Markup}, values));

    ASSERT_EQ(answerer.Seen.size(), 5u);
    for (const auto& [format, text] : answerer.Seen) {
        EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
        EXPECT_EQ(text, Shown);
    }
}

} // namespace
