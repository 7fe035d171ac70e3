// Firmware download and its repeat, flash erase, licence read, progress callback.
#include "tests/pages/identification/PageFixture.h"
#include "ui/FileFilter.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTest>

namespace {

// Fixture for the download, flash-erase and licence tests. Each test gets a fresh page through
// Start(), a temporary folder for the files it chooses, and the current directory restored
// afterwards.
class DownloadTest : public PageTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, so the temporary folder and the working directory are checked
        // against a prepared environment before the page is started.
        PageTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        // Recorded before any test calls QDir::setCurrent, so TearDown can put the process back
        // where it was.
        m_startDir = QDir::currentPath();
        Start();
    }
    // The current directory is process-wide. Restoring it keeps a test that changes folders from
    // moving the files that later tests create or look up.
    void TearDown() override { QDir::setCurrent(m_startDir); }

    // A file in the test's folder, chosen in the file dialog under filter `index`.
    FileDialogResult Chosen(const QString &name, int index, const QString &folder = {})
    {
        // An empty folder means the root of the temporary directory. Tests pass subfolders such as
        // "/chosen" to keep two files of the same name apart.
        const QString dir = folder.isEmpty() ? m_files.path() : folder;
        // mkpath also creates missing parent folders, so a nested subfolder can be named without
        // creating it first.
        QDir().mkpath(dir);
        QFile f(dir + QLatin1Char('/') + name);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void, and this one returns the dialog result.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The file gets some content, so it exists and is not empty when the page or a hook checks
        // it.
        f.write("firmware");
        // The full path is returned as a dialog would return it, together with the filter index
        // the user picked. The index is what the page uses to choose the kind of download.
        return FileDialogResult{true, f.fileName(), index};
    }
    void Download(const QString &name, int index)
    {
        // The answer must be queued before the click, because the dialog takes it from
        // prompts.fileAnswers while the click is handled.
        prompts.fileAnswers.push_back(Chosen(name, index));
        Button(IDC_FIRMWARE)->click();
    }
    // Calls the page's progress callback as the library would.
    static void Report(ProgressCallback callback, void *context, int32_t status, intptr_t value = 0)
    {
        // Value-initialised, so any field not set below is zero.
        ProgressInfo info{};
        info.status = status;
        info.context = context;
        info.value = value;
        // Every status these tests report is expected to return 0 to the library.
        EXPECT_EQ(callback(&info), 0);
    }

    // Removed together with its files when the fixture is destroyed, so chosen files never outlive
    // the test.
    QTemporaryDir m_files;
    QString m_startDir;
};

TEST_F(DownloadTest, FirmwareWithoutConnectionOpensNoDialog)
{
    // There is no ConnectCom here, so the button is enabled by hand to reach the handler. The
    // handler must answer with one message and make no library call.
    Button(IDC_FIRMWARE)->setEnabled(true);
    Button(IDC_FIRMWARE)->click();
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Message);
    EXPECT_EQ(prompts.records[0].text, QStringLiteral("Zuerst Schnittstelle auswählen!"));
    EXPECT_EQ(prompts.records[0].caption, "Hinweis");
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    EXPECT_TRUE(fake::Get().calls.empty());
}

// The first dialog opens with index 0, because nothing is stored yet. Choosing filter 3 stores 3
// under kLastFileType, and the next dialog opens on filter 3.
TEST_F(DownloadTest, FileDialogOffersTheElevenFiltersFromTheLastFileType)
{
    ConnectCom();
    Download("a.ram", 3);
    ASSERT_EQ(prompts.records.size(), 1u);
    const FileDialogRequest first = prompts.records[0].request;
    EXPECT_EQ(first.filter, QString::fromUtf8(CIdentifikationDlg::kFirmwareFilter));
    EXPECT_EQ(first.filterIndex, 0);
    EXPECT_TRUE(first.defaultExtension.isEmpty());
    EXPECT_TRUE(first.initialFile.isEmpty());
    // The Windows-style filter string is split on its separators and turned into Qt name filters.
    // This shows it has exactly eleven entries, from "Download" to all files.
    const QStringList qtFilters = ToQtNameFilters(ParseWindowsFilter(first.filter));
    ASSERT_EQ(qtFilters.size(), 11);
    EXPECT_TRUE(qtFilters[0].startsWith("Download ("));
    EXPECT_TRUE(qtFilters[10].startsWith("Alle Dateien (*.*)"));
    EXPECT_EQ(ReadSettingNumber(settings::kRoot, settings::kLastFileType, 0), 3u);
    // The records are cleared so the next request is at index 0. No answer is queued, so that
    // dialog is cancelled.
    prompts.records.clear();
    Button(IDC_FIRMWARE)->click(); // cancelled
    EXPECT_EQ(prompts.records[0].request.filterIndex, 3);
}

TEST_F(DownloadTest, StoredLastFileTypeSelectsTheInitialFilter)
{
    // The page built in SetUp is discarded and its host list emptied, so Start() builds a new page
    // that reads the stored value 4.
    page.reset();
    host.list.clear();
    WriteSettingNumber(settings::kRoot, settings::kLastFileType, 4);
    Start();
    ConnectCom();
    Button(IDC_FIRMWARE)->click();
    EXPECT_EQ(prompts.records[0].request.filterIndex, 4);
}

struct KindCase {
    int filterIndex;
    // The expected last argument of koc_DownloadXml for this filter.
    int32_t xmlTarget; // 0: binary download
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << "filter " << c.filterIndex;
}

class DownloadKindTest : public DownloadTest, public ::testing::WithParamInterface<KindCase> { };

// The file is always named "a.xml", so the extension cannot be what picks the call. Only the
// filter index decides between the XML and the binary download.
TEST_P(DownloadKindTest, TheFilterIndexAloneDecidesTheDownload)
{
    ConnectCom();
    Download("a.xml", GetParam().filterIndex);
    const auto names = fake::Get().Names();
    ASSERT_FALSE(names.empty());
    const fake::Call call = fake::Get().calls[0];
    if (GetParam().xmlTarget) {
        EXPECT_EQ(call.name, "koc_DownloadXml");
        EXPECT_EQ(call.args, (std::vector<int64_t>{1, 1, 1, GetParam().xmlTarget}));
    } else {
        EXPECT_EQ(call.name, "koc_DownloadBinary");
        EXPECT_EQ(call.args, (std::vector<int64_t>{1, 1, 1}));
    }
    // Only the name reaches the library, without its folder. The test at
    // RepeatLoadsTheChosenFileWhateverTheCurrentDirectory shows that the chosen folder is the
    // current directory during the call.
    EXPECT_EQ(call.text, "a.xml"); // the bare name
    // The repeat does the same again.
    fake::Get().calls.clear();
    // No dialog answer is queued for the repeat. It must rebuild the same call, with the same name
    // and arguments, from the stored choice.
    Button(IDC_REPEAT)->click();
    ASSERT_FALSE(fake::Get().calls.empty());
    EXPECT_EQ(fake::Get().calls[0].name, call.name);
    EXPECT_EQ(fake::Get().calls[0].args, call.args);
    EXPECT_EQ(fake::Get().calls[0].text, "a.xml");
}

// Filters 2, 3 and 4 map to XML targets 1, 2 and 4. Every other index up to 11 gives a binary
// download. The generator names each case, for example "Filter3".
INSTANTIATE_TEST_SUITE_P(Filters, DownloadKindTest,
                         ::testing::Values(KindCase{1, 0}, KindCase{2, 1}, KindCase{3, 2}, KindCase{4, 4},
                                           KindCase{5, 0}, KindCase{6, 0}, KindCase{7, 0}, KindCase{8, 0},
                                           KindCase{9, 0}, KindCase{10, 0}, KindCase{11, 0}),
                         [](const auto &info) { return "Filter" + std::to_string(info.param.filterIndex); });

struct ResultCase {
    int32_t returned;
    const char *line;
    bool showsIdentification;
};

void PrintTo(const ResultCase &c, std::ostream *os)
{
    *os << c.returned;
}

class DownloadResultTest : public DownloadTest, public ::testing::WithParamInterface<ResultCase> { };

// Only the low 16 bits of the returned value are used, read as a signed number. 0x7FFF0000 has low
// bits 0, which gives "Kommando Ok". 0x10000+10001 gives 10001, and 0xFFFF gives -1. The
// identification is reread only on 0, and all five buttons are enabled again in every case.
TEST_P(DownloadResultTest, ResultLineFromTheLow16Bits)
{
    ConnectCom();
    fake::Get().results["koc_DownloadBinary"] = {GetParam().returned};
    Download("fw.ram", 1);
    EXPECT_EQ(Status(), QString::fromUtf8(GetParam().line));
    const auto names = fake::Get().Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "koc_GetInterfaceInfo"), GetParam().showsIdentification ? 1 : 0);
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, true));
}

// Casting to uint32_t keeps minus signs out of the test names. 0x7FFF0000 becomes
// "Returned2147418112".
INSTANTIATE_TEST_SUITE_P(Results, DownloadResultTest,
                         ::testing::Values(ResultCase{0, "Ergebnis: 0 = Kommando Ok", true},
                                           ResultCase{0x7FFF0000, "Ergebnis: 0 = Kommando Ok", true},
                                           ResultCase{10014, "Ergebnis: 10014 = ??? [10014]", false},
                                           ResultCase{0x10000 + 10001, "Ergebnis: 10001 = Timeoutfehler", false},
                                           ResultCase{0xFFFF, "Ergebnis: -1 = ??? [-1]", false}),
                         [](const auto &info) { return "Returned" + std::to_string(uint32_t(info.param.returned)); });

TEST_F(DownloadTest, ButtonsAreDisabledWhileTheDownloadRunsAndTheStatusSaysSo)
{
    ConnectCom();
    // Repeat has nothing to repeat until a file has been chosen.
    EXPECT_FALSE(Button(IDC_REPEAT)->isEnabled()); // nothing chosen yet
    std::vector<bool> during;
    QString statusDuring;
    // The hook runs inside the library call, so it sees the page in mid-download: all five buttons
    // disabled and the status set to "Download gestartet".
    fake::Get().onDownloadBinary = [&](ProgressCallback, void *, const char *) {
        during = DownloadButtons();
        statusDuring = Status();
        return 0;
    };
    Download("fw.ram", 1);
    EXPECT_EQ(during, std::vector<bool>(5, false));
    EXPECT_EQ(statusDuring, "Download gestartet");
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, true));
}

// First flash.xml is chosen under filter 3, which is XML target 2. A repeat then reports progress
// 40. Then the bar is set to 55 and the dialog is cancelled.
TEST_F(DownloadTest, CancelledDialogKeepsThePreviousChoiceAndResetsTheProgress)
{
    ConnectCom();
    Download("flash.xml", 3);
    fake::Get().onDownloadXml = [&](ProgressCallback cb, void *ctx, const char *, int32_t) {
        Report(cb, ctx, 1, 40);
        return 0;
    };
    Button(IDC_REPEAT)->click();
    Get<QProgressBar>(IDC_PROGRESS)->setValue(55);
    fake::Get().calls.clear();
    // A cancelled dialog makes no library call and sets the bar to 0. The stored file and filter
    // are kept, so the next repeat again sends flash.xml with target 2.
    Button(IDC_FIRMWARE)->click(); // no answer scripted: cancelled
    EXPECT_TRUE(fake::Get().calls.empty());
    EXPECT_EQ(Get<QProgressBar>(IDC_PROGRESS)->value(), 0);
    Button(IDC_REPEAT)->click();
    ASSERT_EQ(fake::Get().CallsOf("koc_DownloadXml").size(), 1u);
    EXPECT_EQ(fake::Get().CallsOf("koc_DownloadXml")[0].args.back(), 2);
    EXPECT_EQ(fake::Get().CallsOf("koc_DownloadXml")[0].text, "flash.xml");
}

TEST_F(DownloadTest, RepeatLoadsTheChosenFileWhateverTheCurrentDirectory)
{
    ConnectCom();
    const QString chosenDir = m_files.path() + "/chosen";
    const QString otherDir = m_files.path() + "/other";
    prompts.fileAnswers.push_back(Chosen("fw.ram", 1, chosenDir));
    // This file has the same name in another folder. If the page loaded by name from the current
    // directory, it would pick this file up.
    Chosen("fw.ram", 1, otherDir); // a different file of the same name
    QStringList dirsSeen;
    QStringList namesSeen;
    // The current directory and the name are recorded from inside the library call. The file must
    // exist under that name relative to the directory at that moment.
    fake::Get().onDownloadBinary = [&](ProgressCallback, void *, const char *name) {
        dirsSeen << QDir::currentPath();
        namesSeen << QString::fromLocal8Bit(name);
        EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(name)));
        return 0;
    };
    Button(IDC_FIRMWARE)->click();
    // The page enters the chosen folder only for the call and leaves it again afterwards.
    EXPECT_EQ(QDir::currentPath(), m_startDir); // the program's directory is left as it was
    QDir::setCurrent(otherDir);                 // as another dialog or page might
    Button(IDC_REPEAT)->click();
    EXPECT_EQ(QDir::currentPath(), otherDir);
    // Canonical paths are compared, so symbolic links in the temporary path do not cause a
    // mismatch between the recorded and expected folders.
    const QString canonical = QDir(chosenDir).canonicalPath();
    ASSERT_EQ(dirsSeen.size(), 2);
    EXPECT_EQ(QDir(dirsSeen[0]).canonicalPath(), canonical);
    EXPECT_EQ(QDir(dirsSeen[1]).canonicalPath(), canonical);
    EXPECT_EQ(namesSeen, (QStringList{"fw.ram", "fw.ram"}));
}

TEST_F(DownloadTest, RepeatAfterTheFolderIsGoneReportsTheMissingFile)
{
    ConnectCom();
    const QString chosenDir = m_files.path() + "/gone";
    prompts.fileAnswers.push_back(Chosen("fw.ram", 1, chosenDir));
    Button(IDC_FIRMWARE)->click();
    // The chosen folder is deleted, and a file of the same name is placed in the new current
    // directory.
    QDir(chosenDir).removeRecursively();
    QDir::setCurrent(m_files.path());
    Chosen("fw.ram", 1, m_files.path()); // same name in the current directory
    fake::Get().calls.clear();
    Button(IDC_REPEAT)->click();
    const auto calls = fake::Get().CallsOf("koc_DownloadBinary");
    ASSERT_EQ(calls.size(), 1u);
    // With the folder gone, the repeat passes the full stored path instead of the bare name, so
    // the same-named file in the current directory is not used.
    EXPECT_EQ(QString::fromLocal8Bit(calls[0].text.c_str()), chosenDir + "/fw.ram");
}

struct ProgressCase {
    int32_t status;
    intptr_t value;
    // If null, the status line still reads "Download gestartet" after this status.
    const char *text; // null: unchanged
    // If -1, the bar keeps the 33 set by the first report.
    int position;     // -1: unchanged
};

void PrintTo(const ProgressCase &c, std::ostream *os)
{
    *os << "status " << c.status;
}

class ProgressTest : public DownloadTest, public ::testing::WithParamInterface<ProgressCase> { };

TEST_P(ProgressTest, CallbackSetsStatusAndProgress)
{
    ConnectCom();
    static const char fileName[] = "fw.ram";
    const ProgressCase c = GetParam();
    QString statusAfter;
    // -2 stays if the hook never ran, so a skipped call fails the position check.
    int positionAfter = -2;
    fake::Get().onDownloadBinary = [&](ProgressCallback cb, void *ctx, const char *) {
        // A first report of status 3 with value 33 gives the bar a known position. Statuses that
        // leave it alone can then be told apart from those that move it.
        Report(cb, ctx, 3, 33);
        // Statuses 6 and 17 carry a pointer to a C string as their value. The name is static, so
        // the pointer stays valid for the whole test.
        const intptr_t value = (c.status == 6 || c.status == 17) ? reinterpret_cast<intptr_t>(fileName) : c.value;
        Report(cb, ctx, c.status, value);
        statusAfter = Status();
        positionAfter = Get<QProgressBar>(IDC_PROGRESS)->value();
        return 0;
    };
    Download("fw.ram", 1);
    EXPECT_EQ(statusAfter, c.text ? QString::fromUtf8(c.text) : QStringLiteral("Download gestartet"));
    EXPECT_EQ(positionAfter, c.position < 0 ? 33 : c.position);
}

// Statuses 1 to 3 move the bar. 0, 20 and -1 change neither the bar nor the status. 6 and 17 build
// their text from the passed name, for example "fw.ram nicht gefunden". Some texts keep a trailing
// space.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ProgressTest,
    ::testing::Values(ProgressCase{1, 10, "Download", 10}, ProgressCase{2, 20, "Programmierung", 20},
                      ProgressCase{3, 100, nullptr, 100}, ProgressCase{4, 50, nullptr, -1},
                      ProgressCase{5, 50, "Interface wird zurückgesetzt", -1},
                      ProgressCase{6, 0, "fw.ram nicht gefunden", -1}, ProgressCase{7, 50, nullptr, -1},
                      ProgressCase{8, 50, "Flash wird gelöscht", -1}, ProgressCase{9, 50, "Download nicht Ok", -1},
                      ProgressCase{10, 50, "Download Ok", -1}, ProgressCase{11, 50, "Fehler: Speichermangel", -1},
                      ProgressCase{12, 50, "Download wurde abgebrochen", -1},
                      ProgressCase{13, 50, "Fehler: Flash-Ladeprogramm nicht im Interface", -1},
                      ProgressCase{14, 50, "Fehler: CRC-Fehler", -1},
                      ProgressCase{15, 50, "Fehler: Falscher Flashtyp (AMD29F0x0)", -1},
                      ProgressCase{16, 50, "Seriennummer wird programmiert ", -1},
                      ProgressCase{17, 0, "Filename: fw.ram", -1},
                      ProgressCase{18, 50, "Hardwareoptionen werden programmiert ", -1},
                      ProgressCase{19, 50, "Lizenzdatei wird programmiert ", -1}, ProgressCase{0, 50, nullptr, -1},
                      ProgressCase{20, 50, nullptr, -1}, ProgressCase{-1, 50, nullptr, -1}),
    [](const auto &info) {
        // A minus sign is not allowed in a gtest test name, so -1 is spelled out.
        return info.param.status < 0 ? std::string("StatusMinus1") : "Status" + std::to_string(info.param.status);
    });

TEST_F(DownloadTest, EveryRecordRefreshesThePageAndStatusSevenDispatchesEvents)
{
    ConnectCom();
    bool dispatched = false;
    bool dispatchedBeforeSeven = true;
    QString valueAfterRecord;
    fake::Get().onDownloadBinary = [&](ProgressCallback cb, void *ctx, const char *) {
        // The lambda is queued to qApp and runs only when the event loop is allowed to dispatch,
        // which shows whether a report let events through.
        QMetaObject::invokeMethod(
            qApp, [&] { dispatched = true; }, Qt::QueuedConnection);
        Edit(IDC_ROW_VALUE[0])->setText("typed"); // a record shows the page's values again
        // Status 20 is not one the page names. It still makes the page show its values again,
        // which replaces the typed text, but it does not dispatch queued events.
        Report(cb, ctx, 20);
        valueAfterRecord = Value(0);
        dispatchedBeforeSeven = dispatched;
        // Only status 7 lets the queued lambda run.
        Report(cb, ctx, 7);
        return 0;
    };
    Download("fw.ram", 1);
    EXPECT_EQ(valueAfterRecord, "VUPLUS.RAM");
    EXPECT_FALSE(dispatchedBeforeSeven);
    EXPECT_TRUE(dispatched);
}

TEST_F(DownloadTest, UserInputIsKeptAwayWhileTheLibraryWorks)
{
    ConnectCom();
    // A button of another page of the main window.
    QPushButton other("Senden", &host.window);
    other.show();
    int otherClicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++otherClicks; });
    bool closed = true;
    bool running = false;
    // Inside the library call the page reports an operation as running. Input is posted and then
    // dispatched at status 7. A direct click, a close and an interface change are also tried.
    fake::Get().onDownloadBinary = [&](ProgressCallback cb, void *ctx, const char *) {
        running = page->OperationRunning();
        // A click and a key queued while the library worked, dispatched at status 7.
        const QPointF centre = QPointF(other.rect().center());
        QCoreApplication::postEvent(&other,
                                    new QMouseEvent(QEvent::MouseButtonPress, centre, other.mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(&other,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, other.mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(Interface(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        Report(cb, ctx, 7);
        // A direct click, and the interface choice, and closing the window.
        QTest::mouseClick(&other, Qt::LeftButton);
        closed = host.window.close();
        page->OnInterfaceChanged();
        return 0;
    };
    Download("fw.ram", 1);
    // None of the input had an effect. The posted and direct clicks were not counted, the close
    // was refused, the interface choice stayed at 3, and no koc_CommOff was made, so the handle is
    // still 1.
    EXPECT_TRUE(running);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_FALSE(closed);
    EXPECT_EQ(Interface()->currentIndex(), 3);
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOff").size(), 0u);
    EXPECT_EQ(host.ConnectionHandle, 1u);
    EXPECT_FALSE(page->OperationRunning());
    // Afterwards the program takes input again, and nothing held back arrives late.
    QCoreApplication::processEvents();
    EXPECT_EQ(otherClicks, 0);
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(otherClicks, 1);
}

TEST_F(DownloadTest, FlashEraseAsksFirst)
{
    ConnectCom();
    // Both No and Cancel abort the erase. Each asks once, so there are two prompts and no library
    // call.
    for (PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Cancel}) {
        prompts.answers = {answer};
        Button(IDC_CLEAR_FLASH)->click();
    }
    EXPECT_TRUE(fake::Get().calls.empty());
    ASSERT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[0].text,
              QStringLiteral("Flash wird im Anwenderbereich gelöscht! \nBootloader bleibt erhalten.\n\nFortsetzen?"));
    EXPECT_EQ(prompts.records[0].caption, "Hinweis");
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::YesNoCancel);
    EXPECT_EQ(prompts.records[0].icon, PromptIcon::Warning);
    // The third of the five download buttons stays disabled, as it is after connecting.
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
}

TEST_F(DownloadTest, FlashEraseSuccessAndFailure)
{
    ConnectCom();
    std::vector<bool> during;
    fake::Get().onClearUserFlash = [&](ProgressCallback cb, void *ctx) {
        during = DownloadButtons();
        Report(cb, ctx, 8);
        // The scripted result is returned if there is one, otherwise 0. This lets the second half
        // of the test make the erase fail.
        return fake::Get().Next("koc_ClearUserFlash", 0);
    };
    Button(IDC_CLEAR_FLASH)->click();
    // A successful erase rereads the identification and hardware options. The final status "Flash
    // gelöscht" replaces the text set by status 8 during the call.
    EXPECT_EQ(fake::Get().Names(), (Names{"koc_ClearUserFlash", "koc_GetInterfaceInfo", "koc_GetHardwareOptions"}));
    EXPECT_EQ(fake::Get().calls[0].args, (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(Status(), "Flash gelöscht");
    EXPECT_EQ(during, std::vector<bool>(5, false));
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));

    fake::Get().calls.clear();
    // A timeout makes no rereading. The result line shows the error number and its text.
    fake::Get().results["koc_ClearUserFlash"] = {KOC_ERR_TIMEOUT};
    Button(IDC_CLEAR_FLASH)->click();
    EXPECT_EQ(fake::Get().Names(), Names{"koc_ClearUserFlash"});
    EXPECT_EQ(Status(), "Ergebnis: 10001 = Timeoutfehler");
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
}

class LicenceTest : public DownloadTest {
protected:
    void ConnectWithBootloader(uint32_t high, uint32_t low)
    {
        ConnectCom();
        // The bootloader version is set on the fake after connecting and only affects the licence
        // reads that follow.
        fake::Get().info.bootloaderHigh = high;
        fake::Get().info.bootloaderLow = low;
    }
    QString Target() const { return m_files.path() + "/licence.bin"; }
};

TEST_F(LicenceTest, ReadsInTwoCallsAndSavesTheBytesExactly)
{
    ConnectWithBootloader(2, 20);
    // The length is given explicitly, so the embedded NUL byte is kept. Together with bytes above
    // 0x7F and CR LF, this checks that the file is written byte for byte, not as text.
    const std::string licence("LIC\x00\x01\x80\xff\r\nend", 12);
    fake::Get().licence = licence;
    prompts.fileAnswers.push_back(FileDialogResult{true, Target(), 1});
    Edit(IDC_STATUS)->setText("vorher");
    page->OnTimeoutChanged(); // pull, as any edit does
    Button(IDC_LICENCE)->click();
    EXPECT_EQ(fake::Get().Names(),
              (Names{"koc_GetInterfaceInfo", "koc_GetLicenceInformation", "koc_GetLicenceInformation"}));
    const auto reads = fake::Get().CallsOf("koc_GetLicenceInformation");
    // The first read has size 0 and asks for the length. The second passes 13, one more than the
    // 12 licence bytes, and reads the data.
    EXPECT_EQ(reads[0].args, (std::vector<int64_t>{1, 1, 0, 0}));
    EXPECT_EQ(reads[1].args, (std::vector<int64_t>{1, 1, 13, 1}));
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Save);
    EXPECT_EQ(prompts.records[0].request.filter, "Alle Dateien (*.*)|*.*||");
    EXPECT_TRUE(prompts.records[0].request.overwritePrompt);
    EXPECT_TRUE(prompts.records[0].request.defaultExtension.isEmpty());
    QFile saved(Target());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(licence.data(), qsizetype(licence.size())));
    // A successful save leaves the status line as the page last held it.
    EXPECT_EQ(Status(), "vorher");
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
}

TEST_F(LicenceTest, CancelledSaveWritesNothing)
{
    ConnectWithBootloader(3, 0);
    fake::Get().licence = "LIC";
    // No file answer is queued, so the save dialog is cancelled. Both reads still happen, but no
    // file and no message follow.
    Button(IDC_LICENCE)->click();
    EXPECT_EQ(fake::Get().CallsOf("koc_GetLicenceInformation").size(), 2u);
    EXPECT_FALSE(QFile::exists(Target()));
    EXPECT_TRUE(prompts.MessageTexts().isEmpty());
}

TEST_F(LicenceTest, AFileThatCannotBeWrittenIsReported)
{
    ConnectWithBootloader(2, 20);
    fake::Get().licence = "LIC";
    // None of these folders exist, so opening the file for writing fails. The error message must
    // name the path in native separators.
    const QString path = m_files.path() + "/no/such/folder/licence.bin";
    prompts.fileAnswers.push_back(FileDialogResult{true, path, 1});
    Button(IDC_LICENCE)->click();
    ASSERT_EQ(prompts.MessageTexts().size(), 1);
    EXPECT_TRUE(prompts.MessageTexts()[0].contains(QDir::toNativeSeparators(path)));
    EXPECT_EQ(prompts.records.back().caption, "Fehler");
    EXPECT_EQ(prompts.records.back().icon, PromptIcon::Error);
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
}

struct LicenceFailure {
    const char *name;
    uint32_t bootloaderLow;
    // Scripted results for koc_GetInterfaceInfo; empty means each call returns 0.
    std::deque<int32_t> infoResults;
    std::deque<int32_t> licenceResults;
    std::string licence;
    const char *status;
    // How many licence reads must happen before the failure stops the sequence.
    size_t licenceCalls;
};

void PrintTo(const LicenceFailure &c, std::ostream *os)
{
    *os << c.name;
}

class LicenceFailureTest : public LicenceTest, public ::testing::WithParamInterface<LicenceFailure> { };

// Every failure is shown only in the status line, with no dialog. The download buttons end in the
// same state as after a success.
TEST_P(LicenceFailureTest, ReportsInTheStatusLine)
{
    const LicenceFailure &c = GetParam();
    ConnectWithBootloader(2, c.bootloaderLow);
    fake::Get().results["koc_GetInterfaceInfo"] = c.infoResults;
    fake::Get().results["koc_GetLicenceInformation"] = c.licenceResults;
    fake::Get().licence = c.licence;
    Button(IDC_LICENCE)->click();
    EXPECT_EQ(Status(), QString::fromUtf8(c.status));
    EXPECT_EQ(fake::Get().CallsOf("koc_GetLicenceInformation").size(), c.licenceCalls);
    EXPECT_TRUE(prompts.records.empty());
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
}

// An interface info result of 0x100 stops the sequence before any read. Bootloader 2.19 is
// refused, while 2.20 proceeds. A failed length read or an empty licence stops after one read, and
// a failed data read stops after two.
INSTANTIATE_TEST_SUITE_P(
    Failures, LicenceFailureTest,
    ::testing::Values(
        LicenceFailure{"NoInterfaceInfo", 20, {0x100}, {}, "L", "Keine Verbindung zum Interface", 0},
        LicenceFailure{"BootloaderTooOld", 19, {}, {}, "L", "Keine Lizenzinformationen vorhanden", 0},
        LicenceFailure{"LengthFails", 20, {}, {KOC_ERR_NOT_CONNECTED}, "L", "Keine Verbindung", 1},
        LicenceFailure{"NoLicence", 20, {}, {}, "", "Keine Lizenzinformationen vorhanden", 1},
        LicenceFailure{
            "ReadFails", 20, {}, {0, KOC_ERR_TIMEOUT}, "L", "Lizenzinformationen konnten nicht ausgelesen werden", 2}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
