// What the page tells when something fails: an erase that fails, an
// identification the interface does not deliver, a time-out that is not
// taken, and the connection texts read back whole at the next start.
#include "tests/pages/identification/PageFixture.h"

#include <QDir>
#include <QFile>

namespace {

// Calls the page's progress callback as the library would.
void Report(ProgressCallback callback, void *context, int32_t status)
{
    ProgressInfo info{};
    info.status = status;
    info.context = context;
    callback(&info);
}

struct EraseFailure {
    const char *name;
    bool erasedBefore;             // a successful erase ran first ("Flash gelöscht")
    std::vector<int32_t> progress; // statuses reported before the failure
    int32_t code;
    const char *status;
};

void PrintTo(const EraseFailure &c, std::ostream *os)
{
    *os << c.name;
}

class EraseFailureTest : public PageTest, public ::testing::WithParamInterface<EraseFailure> { };

TEST_P(EraseFailureTest, TheStatusLineShowsTheResult)
{
    const EraseFailure &c = GetParam();
    Start();
    ConnectCom();
    if (c.erasedBefore) {
        Button(IDC_CLEAR_FLASH)->click();
        ASSERT_EQ(Status(), "Flash gelöscht");
    }
    fake::Get().onClearUserFlash = [&c](ProgressCallback cb, void *ctx) {
        for (int32_t status : c.progress)
            Report(cb, ctx, status);
        return c.code;
    };
    fake::Get().calls.clear();
    Button(IDC_CLEAR_FLASH)->click();
    EXPECT_EQ(Status(), QString::fromUtf8(c.status));
    EXPECT_EQ(fake::Get().Names(), Names{"koc_ClearUserFlash"}); // no identification after a failure
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EraseFailureTest,
    ::testing::Values(
        EraseFailure{"NoProgressAfterAnErase", true, {}, KOC_ERR_CONNECTION_LOST, "Ergebnis: 10023 = Keine Verbindung"},
        EraseFailure{"NoProgressAtAll", false, {}, KOC_ERR_REJECTED, "Ergebnis: 10013 = Befehl abgewiesen"},
        EraseFailure{"AfterErasing", false, {8}, KOC_ERR_TIMEOUT, "Ergebnis: 10001 = Timeoutfehler"},
        EraseFailure{"UnknownCode", true, {8, 7}, 10014, "Ergebnis: 10014 = ??? [10014]"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PageTest, EraseWithoutConnectionReportsTheLibrarysAnswer)
{
    Start();
    fake::Get().results["koc_ClearUserFlash"] = {KOC_ERR_NOT_CONNECTED};
    page->OnClearFlash();
    EXPECT_EQ(Status(), "Ergebnis: 10022 = Keine Verbindung");
}

// An identification the interface does not deliver shows empty rows and the
// failure after what the status line said, wherever it is read.
enum class Reading { ComConnection, UsbConnection, AfterDownload, AfterErase };

struct IdentifyFailure {
    const char *name;
    Reading reading;
    const char *status;
};

void PrintTo(const IdentifyFailure &c, std::ostream *os)
{
    *os << c.name;
}

class IdentifyFailureTest : public PageTest, public ::testing::WithParamInterface<IdentifyFailure> {
protected:
    void Read(Reading reading)
    {
        auto failNext = [] { fake::Get().results["koc_GetInterfaceInfo"] = {0}; };
        switch (reading) {
        case Reading::ComConnection:
            failNext();
            Choose(3);
            break;
        case Reading::UsbConnection:
            fake::Get().scanned = {UsbRecord(4711)};
            failNext();
            Choose(1);
            break;
        case Reading::AfterDownload: {
            ConnectCom(); // rows filled by a good identification first
            ASSERT_FALSE(Value(0).isEmpty());
            ASSERT_TRUE(m_files.isValid());
            QFile file(m_files.filePath("fw.ram"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            prompts.fileAnswers.push_back(FileDialogResult{true, file.fileName(), 5});
            failNext();
            Button(IDC_FIRMWARE)->click();
            prompts.records.clear();
            break;
        }
        case Reading::AfterErase:
            ConnectCom();
            failNext();
            Button(IDC_CLEAR_FLASH)->click();
            prompts.records.clear(); // the question before the erase
            break;
        }
    }
    QTemporaryDir m_files;
};

TEST_P(IdentifyFailureTest, ShowsEmptyRowsAndTheFailure)
{
    Start();
    fake::Get().hardwareOptions.optionBits[0] = 0x12345678;
    Read(GetParam().reading);
    EXPECT_EQ(Status(), QString::fromUtf8(GetParam().status));
    for (int row = 0; row < kIdentRows; ++row)
        EXPECT_EQ(Value(row), "") << row; // no "FW 0.0.0.0 / extern", "0 kByte", "im ???"
    EXPECT_TRUE(HardwareLines().isEmpty());
    // The connection stays: a download may still repair the interface.
    EXPECT_NE(host.ConnectionHandle, 0u);
    EXPECT_TRUE(Button(IDC_FIRMWARE)->isEnabled());
    EXPECT_TRUE(Button(IDC_CLEAR_FLASH)->isEnabled());
    EXPECT_TRUE(prompts.records.empty()); // no serial question about an invented number
}

INSTANTIATE_TEST_SUITE_P(Readings, IdentifyFailureTest,
                         ::testing::Values(IdentifyFailure{"ComConnection", Reading::ComConnection,
                                                           "Verbindung hergestellt - Identifikation nicht lesbar"},
                                           IdentifyFailure{"UsbConnection", Reading::UsbConnection,
                                                           "Verbindung hergestellt - Identifikation nicht lesbar"},
                                           IdentifyFailure{"AfterDownload", Reading::AfterDownload,
                                                           "Ergebnis: 0 = Kommando Ok - Identifikation nicht lesbar"},
                                           IdentifyFailure{"AfterErase", Reading::AfterErase,
                                                           "Flash gelöscht - Identifikation nicht lesbar"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PageTest, AComConnectionWithoutIdentificationKeepsTheSerialEditEmpty)
{
    Start();
    fake::Get().results["koc_GetInterfaceInfo"] = {0};
    Choose(3);
    EXPECT_EQ(Serial()->text(), "");
    EXPECT_EQ(InterfaceLines(), QStringList{"COM1"});
    // The firmware dialog still has its filters.
    prompts.fileAnswers.clear();
    Button(IDC_FIRMWARE)->click();
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].request.filter, QString::fromUtf8(CIdentifikationDlg::kFirmwareFilter));
}

// A time-out the library does not take, or one beyond 32 bits, is said so.
struct RefusedTimeout {
    const char *name;
    const char *text;
    std::deque<int32_t> results; // of koc_SetSerialTimeout
    size_t calls;
    const char *message;
};

void PrintTo(const RefusedTimeout &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedTimeoutTest : public PageTest, public ::testing::WithParamInterface<RefusedTimeout> { };

TEST_P(RefusedTimeoutTest, IsShownAndTheReconnectGoesOn)
{
    const RefusedTimeout &c = GetParam();
    Start();
    ConnectCom();
    Edit(IDC_TIMEOUT)->setText(QString::fromLatin1(c.text));
    fake::Get().results["koc_SetSerialTimeout"] = c.results;
    Button(IDC_REINIT)->click();
    EXPECT_EQ(fake::Get().CallsOf("koc_SetSerialTimeout").size(), c.calls);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(prompts.records[0].caption, "Hinweis");
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOn").size(), 1u);
    EXPECT_EQ(Status(), "Verbindung hergestellt");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTimeoutTest,
    ::testing::Values(RefusedTimeout{"BeyondThirtyTwoBits",
                                     "3000000000",
                                     {},
                                     0,
                                     "Der Timeout von 3000000000 ms wurde nicht übernommen: Wert zu groß"},
                      RefusedTimeout{"RefusedByTheLibrary",
                                     "40000",
                                     {KOC_ERR_GENERAL},
                                     1,
                                     "Der Timeout von 40000 ms wurde nicht übernommen: Allgemeiner Fehler"},
                      RefusedTimeout{"ConnectionLost",
                                     "800",
                                     {KOC_ERR_CONNECTION_LOST},
                                     1,
                                     "Der Timeout von 800 ms wurde nicht übernommen: Keine Verbindung"}),
    [](const auto &info) { return std::string(info.param.name); });

// The three connection texts are written at every connection, however long,
// and read back whole at the next start; files written so far read as before.
struct LongText {
    const char *name;
    int length;
};

class LongConnectionTextTest : public PageTest, public ::testing::WithParamInterface<LongText> { };

TEST_P(LongConnectionTextTest, ComeBackWholeAfterARestart)
{
    const int n = GetParam().length;
    const QString server = QString(QStringLiteral("prüf")).repeated(n / 4 + 1).left(n);
    const QString port = QString(QStringLiteral("7")).repeated(n);
    const QString timeout = QString(QStringLiteral("9")).repeated(n);
    Start();
    Edit(IDC_SERVER)->setText(server);
    Edit(IDC_PORT)->setText(port);
    Edit(IDC_TIMEOUT)->setText(timeout);
    Choose(3); // every connection attempt writes the three texts
    page.reset();

    Start();
    EXPECT_EQ(Edit(IDC_SERVER)->text(), server);
    EXPECT_EQ(Edit(IDC_PORT)->text(), port);
    EXPECT_EQ(Edit(IDC_TIMEOUT)->text(), timeout);
    // A text set at start shows its beginning, as a fresh edit does.
    EXPECT_EQ(Edit(IDC_SERVER)->cursorPosition(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongConnectionTextTest,
                         ::testing::Values(LongText{"Short", 5}, LongText{"JustBelowTheOldBuffer", 49},
                                           LongText{"OldBuffer", 50}, LongText{"Long", 300},
                                           LongText{"VeryLong", 20000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PageTest, ConnectionTextsWrittenBeforeAreReadAsBefore)
{
    WriteSettingText(settings::kRoot, settings::kTcpServer, "alt.example");
    WriteSettingNumber(settings::kRoot, settings::kTimeout, 1500); // not a text: reads as empty
    Start();
    EXPECT_EQ(Edit(IDC_SERVER)->text(), "alt.example");
    EXPECT_EQ(Edit(IDC_PORT)->text(), "");
    EXPECT_EQ(Edit(IDC_TIMEOUT)->text(), "");
}

} // namespace

namespace {

TEST_F(PageTest, ScreenshotsOfTheFailureReports)
{
    // Rendered for a person to look at when ROZ_SCREENSHOT_DIR names a folder.
    const QString folder = qEnvironmentVariable("ROZ_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set ROZ_SCREENSHOT_DIR to write the screenshots";
    WriteSettingText(settings::kRoot, settings::kTcpServer,
                     "ein-sehr-langer-servername.pruefstand-nord.werkstatt.example.com");
    Start();
    page->resize(page->sizeHint().expandedTo(QSize(760, 520)));
    fake::Get().results["koc_GetInterfaceInfo"] = {0};
    Choose(3);
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath("ident_no_identification.png")));
    fake::Get().results["koc_ClearUserFlash"] = {KOC_ERR_CONNECTION_LOST};
    page->OnClearFlash();
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath("ident_erase_failed.png")));
    fake::Get().results["koc_CommOn"] = {KOC_ERR_TCP_INIT};
    Choose(2);
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath("ident_probe_failed.png")));
}

} // namespace
