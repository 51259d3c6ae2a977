#pragma once

#include <QString>
#include <optional>

// Where the saved sign-in password lives: never in a settings file, only in a keyring of the desktop.
class PasswordKeyring
{
public:
    virtual ~PasswordKeyring() = default;

    // The saved password; empty when none is saved or no keyring answers.
    virtual std::optional<QString> readPassword() = 0;
    // Saves the password; false when no keyring answers, in which case nothing is saved.
    virtual bool writePassword(const QString& password) = 0;
    // Forgets the saved password, when there is one.
    virtual void deletePassword() = 0;
};

// The desktop keyring (Secret Service) through QtKeychain. Each call waits for the keyring's answer in a
// local event loop that leaves user input alone. Needs a QCoreApplication.
class DesktopKeyring : public PasswordKeyring
{
public:
    std::optional<QString> readPassword() override;
    bool writePassword(const QString& password) override;
    void deletePassword() override;
};
