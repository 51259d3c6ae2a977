#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QUrl;

// Message boxes, input prompts, the save dialog, the beep and the desktop's opening of files and web pages
// of the recording administrator, behind one small interface so that tests can answer them. The boxes
// and prompts show their texts as plain text: the texts carry names and numbers from the server.
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // An error box with an OK button.
    virtual void ShowError(const QString& text) = 0;
    // A warning box with an OK button.
    virtual void ShowWarning(const QString& text) = 0;
    // An information box with an OK button.
    virtual void ShowInformation(const QString& text) = 0;
    // A box with the information icon and the buttons Yes and No; true for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    // An input dialog with one field per prompt, pre-filled with values; true for OK, and values
    // then hold what was typed.
    virtual bool InputQuery(const QString& caption, const QStringList& prompts, QStringList& values) = 0;
    // The default system beep.
    virtual void Beep() = 0;
    // A save dialog that starts at initialPath and does not ask before an existing file is chosen; the
    // chosen path, nothing when cancelled.
    virtual std::optional<QString> AskSaveFileName(const QString& title, const QString& filter,
                                                   const QString& defaultSuffix,
                                                   const QString& initialPath) = 0;
    // Opens a file with the program the desktop associates with its type; false when the desktop has no
    // way to open it (no program could even be asked). Whether the program then opens it is not known.
    virtual bool OpenDocument(const QString& path) = 0;
    // Opens a web page in the user's default browser; false when the desktop has no way to open it.
    virtual bool OpenWebPage(const QUrl& address) = 0;
};

// The prompts as real dialogs.
class QtUserPrompts : public UserPrompts
{
public:
    void ShowError(const QString& text) override;
    void ShowWarning(const QString& text) override;
    void ShowInformation(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    bool InputQuery(const QString& caption, const QStringList& prompts, QStringList& values) override;
    void Beep() override;
    std::optional<QString> AskSaveFileName(const QString& title, const QString& filter,
                                           const QString& defaultSuffix, const QString& initialPath) override;
    bool OpenDocument(const QString& path) override;
    bool OpenWebPage(const QUrl& address) override;
};
