// PageFixture.h - the Identifikation page on a test host, with the fake library,
// scripted prompts and a settings store of its own.
#pragma once

#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "pages/identification/CIdentifikationDlg.h"
#include "pages/identification/CSelectSerial.h"
#include "resources/templates/Dialog129.h"
#include "tests/pages/identification/AnswerSelectSerial.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"
#include "tests/support/UsbRecord.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Clears the whole area first, then copies at most `size` bytes. A text as long as the area or
// longer therefore ends without a NUL, which the formatter must cut at the area's end.
inline void SetText(char *area, size_t size, const char *text)
{
    std::memset(area, 0, size);
    std::memcpy(area, text, std::min(size, std::strlen(text)));
}

// An identification record as an interface reports it.
inline InterfaceInfo MakeInfo(const char *serial)
{
    InterfaceInfo info{};
    SetText(info.firmwareName, sizeof info.firmwareName, "VUPLUS.RAM");
    SetText(info.serialNumber, sizeof info.serialNumber, serial);
    SetText(info.date, sizeof info.date, "12.03.2024");
    info.firmwareVersion[0] = 3;
    info.firmwareVersion[1] = 1;
    info.firmwareVersion[3] = 12;
    info.programLocation = 2;
    info.flashType = 2;
    info.ramSize = 1u << 20;
    info.bootloaderHigh = 2;
    info.bootloaderLow = 20;
    return info;
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        // XDG_CONFIG_HOME points at this test's own temporary folder before any page is built, and
        // the fake library is reset as well. Settings and scripted results therefore start fresh
        // for each test.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        fake::Reset();
    }

    // Builds the page; settings written before this call are what it reads.
    void Start()
    {
        // Calling Start again after page.reset() builds a new page on the same host and settings,
        // which is how a restart is simulated.
        page = std::make_unique<CIdentifikationDlg>(&host);
        page->Create(&host.window);
        page->show();
    }

    // Every control is looked up by its dialog id through the page's Controls(), so a wrong id or
    // type shows up at the call site.
    template <class T> T *Get(int id) const { return page->Controls().get<T>(id); }
    QComboBox *Interface() const { return Get<QComboBox>(IDC_INTERFACE); }
    QLineEdit *Serial() const { return Get<QLineEdit>(IDC_SERIAL); }
    QLineEdit *Edit(int id) const { return Get<QLineEdit>(id); }
    QPushButton *Button(int id) const { return Get<QPushButton>(id); }
    QString Status() const { return Edit(IDC_STATUS)->text(); }
    QString Value(int row) const { return Edit(IDC_ROW_VALUE[row])->text(); }
    QStringList InterfaceLines() const
    {
        // These lines come from the host's list, not from a control of the page.
        QStringList lines;
        for (int i = 0; i < host.list.count(); ++i)
            lines << host.list.item(i)->text();
        return lines;
    }
    QStringList HardwareLines() const
    {
        QStringList lines;
        auto *list = Get<QListWidget>(IDC_HW_OPTIONS);
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    // The enabled state of 1012, 1008, 1009, 1013, 1036.
    std::vector<bool> DownloadButtons() const
    {
        // The vector keeps the order of the ids in the loop, and tests compare it with
        // five-element vectors in that same order.
        std::vector<bool> states;
        for (int id : {IDC_REINIT, IDC_FIRMWARE, IDC_REPEAT, IDC_CLEAR_FLASH, IDC_LICENCE})
            states.push_back(Button(id)->isEnabled());
        return states;
    }

    // The user picks item `index` of the interface choice.
    void Choose(int index)
    {
        // QComboBox emits activated only on user interaction, not on setCurrentIndex. The signal
        // is emitted by hand so the page's handler runs as for a real pick. Index 1 is USB, 2 is
        // TCP/IP and 3 is COM1.
        Interface()->setCurrentIndex(index);
        emit Interface()->activated(index);
    }

    // Connects over COM1 to a device that reports `serial`; the calls are forgotten.
    void ConnectCom(const char *serial = "4711")
    {
        // The record is set before choosing so that the identification read after connecting
        // reports `serial`.
        fake::Get().info = MakeInfo(serial);
        Choose(3);
        ASSERT_NE(host.ConnectionHandle, 0u);
        // Calls and prompts are cleared so a test's expectations see only what happens after the
        // connection.
        fake::Get().calls.clear();
        prompts.records.clear();
    }

    static QString SettingText(const char *name)
    {
        // A fixed 50-byte buffer with an empty default; the bytes are converted from Windows-1252.
        char buffer[50];
        ReadSettingText(settings::kRoot, name, "", buffer, sizeof buffer);
        return FromCp1252(buffer);
    }

    QTemporaryDir m_config;
    TestHost host;
    ScriptedPrompts prompts;
    // Members are destroyed in reverse order of declaration, so the page goes before the host it
    // was given a pointer to.
    std::unique_ptr<CIdentifikationDlg> page;
};

using Names = std::vector<std::string>;
