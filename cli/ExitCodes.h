// ExitCodes.h - what rozizuv-cli tells the calling script. Fixed: racks and CI branch on them.
#pragma once

enum ExitCode : int {
    kExitPassed = 0,        // everything ran and passed
    kExitVerdictFailed = 1, // a macro or script failed, the interface has another serial number
    kExitUsage = 2,         // bad arguments, or several interfaces and no selector
    kExitUnreachable = 3,   // no interface: time-out, refused, no such port or device
    kExitPermission = 4,    // the port exists but may not be opened
    kExitDevice = 5,        // the interface refused a command or a transfer failed
    kExitFile = 6,          // an input file missing, unreadable or malformed (or an output file unwritable)
    kExitInterrupted = 130, // Ctrl-C
};

// The exit code of a library result met while running a command (not a verdict).
int ExitCodeOfResult(int result);
