// PageHost.h - what the main window offers its pages.
//
// The main window owns the one ConnectionHandle of the program. Only the
// Identifikation page writes it; every other page reads it at the moment it
// calls the library. No page is told when it changes.
#pragma once

#include "device/korComm2.h"

class QListWidget;
class QWidget;

class PageHost {
public:
    virtual ~PageHost() = default;

    // Handle of the open interface connection; 0 means none.
    KocHandle ConnectionHandle = 0;

    // The one-line interface list box (control 1100) of the main window.
    virtual QListWidget *InterfaceListBox() = 0;
    // The window that owns the host's message boxes.
    virtual QWidget *HostWindow() = 0;

    // True with a connection; otherwise "Please select device first!" and false.
    bool CheckConnection();
};
