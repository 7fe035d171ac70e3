// TestHost.h - a PageHost for page tests: its own interface list box and window.
#pragma once

#include "ui/PageHost.h"

#include <QListWidget>
#include <QWidget>

class TestHost : public PageHost {
public:
    TestHost() : list(&window) { window.resize(800, 700); }
    QListWidget *InterfaceListBox() override { return &list; }
    QWidget *HostWindow() override { return &window; }

    QWidget window;
    QListWidget list;
};
