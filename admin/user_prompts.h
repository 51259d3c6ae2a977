#pragma once

#include <QString>
#include <QStringList>

// Message boxes, input prompts and the beep of the recording administrator, behind one small
// interface so that tests can answer them.
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // An error box with an OK button.
    virtual void ShowError(const QString& text) = 0;
    // A box with the information icon and the buttons Yes and No; true for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    // An input dialog with one field per prompt, pre-filled with values; true for OK, and values
    // then hold what was typed.
    virtual bool InputQuery(const QString& caption, const QStringList& prompts, QStringList& values) = 0;
    // The default system beep.
    virtual void Beep() = 0;
};

// The prompts as real dialogs.
class QtUserPrompts : public UserPrompts
{
public:
    void ShowError(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    bool InputQuery(const QString& caption, const QStringList& prompts, QStringList& values) override;
    void Beep() override;
};
