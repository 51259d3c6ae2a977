#pragma once

// The program block of Patchwell. With "/install" or "/uninstall" (each optionally with "/silent",
// which keeps it quiet) it registers or removes the systemd unit and ends; without them it runs the
// service in the foreground, as systemd starts it, until SIGTERM. Returns the exit code.
int RunServiceApplication(int argc, char** argv);
