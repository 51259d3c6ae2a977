#pragma once

#include <QString>
#include <memory>

class PasswordKeyring;
class TZZ_Main_Form;
class UserPrompts;

// "Orvanta Tallybook - " followed by the program's version.
QString ProgramTitle(const QString& appVersion);

// Start-up after the single-instance test: the application title, style "Light", and the main window, created
// hidden (its creation connects to the queue server). The window may already have asked for the end of the
// program (TerminateRequested()); the message loop must then not run.
std::unique_ptr<TZZ_Main_Form> StartMainForm(UserPrompts& prompts, PasswordKeyring& keyring);

// The program entry of Callwarden; returns the exit code.
int RunCallwarden(int argc, char** argv);
