// Interrupt.h - Ctrl-C (SIGINT) and SIGTERM end the exchange at the next safe point: the command
// closes the connection and still writes the reports of what ran.
#pragma once

void InstallInterruptHandlers();
bool Interrupted();
// 128 + the signal's number (130 for Ctrl-C).
int InterruptExitCode();
