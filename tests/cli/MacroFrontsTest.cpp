// The same macros on the Makro page and through rozizuv-cli, each against its own emulator with
// the same faults: both fronts give the same indicator and the same first failed line.
#include "cli/Commands.h"
#include "pages/macro/CLinAllgemDlg.h"
#include "pages/macro/IndicatorImages.h"
#include "resources/templates/Dialog129.h"
#include "resources/templates/Dialog137.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/MacroVerdictCases.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/TestHost.h"

#include <QFile>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The sample file that cases with an empty macro run; its directory comes from ROZ_SAMPLES_DIR at
// build time.
const char *const kSample = ROZ_SAMPLES_DIR "/makro_ringpuffer.txt";

// What one front reports, reduced to values the two fronts can be compared on: indicator is a page
// control ID, or 0 when no indicator shows, and firstFailedLine is 0 when no line failed.
struct Outcome {
    int indicator = 0;
    int firstFailedLine = 0;
    QString indicatorText;
};

// Each MacroVerdictCase runs once on the page and once through the command line, and each run
// starts its own emulator with the case's faults.
class MacroFronts : public ::testing::TestWithParam<MacroVerdictCase> {
protected:
    void SetUp() override
    {
        const MacroVerdictCase &c = GetParam();
        // An empty macro selects the sample file. Any other macro is written to macro.txt in this
        // test's temporary directory, so both fronts read the same file.
        if (c.macro.isEmpty()) {
            path = QString::fromUtf8(kSample);
        } else {
            path = dir.filePath("macro.txt");
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.macro);
        }
    }

    std::unique_ptr<EmulatorLauncher> Emulator()
    {
        EmulatorOptions options;
        // The case's faults become the emulator's extra arguments, so both fronts meet the same
        // faults.
        options.extraArgs = GetParam().faults;
        auto emulator = std::make_unique<EmulatorLauncher>(options);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void.
        EXPECT_TRUE(Started(*emulator));
        return emulator;
    }

    Outcome OnThePage()
    {
        auto emulator = Emulator();
        const ConnectionRecord record = emulator->TcpRecord();
        KocHandle handle = 0;
        EXPECT_EQ(koc_CommOn(&handle, 0, &record), KOC_OK);
        // 300 ms, as the command line gets through --timeout 300.
        koc_SetSerialTimeout(handle, 300);
        // As the Identifikation page does after connecting, and as the command line does: the
        // emulator's frame count (--damage-frame) then runs the same on both fronts.
        InterfaceInfo info{};
        koc_GetInterfaceInfo(handle, &info);
        TestHost host;
        host.ConnectionHandle = handle;
        Outcome outcome;
        {
            CLinAllgemDlg page(&host);
            page.Create(&host.window);
            page.LoadMacroFile(path);
            QTest::mouseClick(page.Controls().get<QPushButton>(IDC_MACRO_RUN), Qt::LeftButton);
            // The indicator is the last visible control of the four. When none is visible it stays
            // 0, as the nothing_to_send case expects.
            for (int id : {IDC_MACRO_INDICATOR_OK, IDC_MACRO_INDICATOR_FAILED, IDC_MACRO_INDICATOR_NO_INTERFACE,
                           IDC_MACRO_INDICATOR_NO_MODULE})
                if (page.Controls()[id]->isVisibleTo(&page))
                    outcome.indicator = id;
            outcome.indicatorText = IndicatorText(MacroIndicator(outcome.indicator));
            const QString error = page.Controls().get<QPlainTextEdit>(IDC_MACRO_ERROR)->toPlainText();
            // Any other text leaves 0. Otherwise the last space-separated word is the line:
            // "Erster Fehler in Zeile: 5" gives 5.
            if (error.startsWith("Erster Fehler in Zeile: "))
                outcome.firstFailedLine = error.section(' ', -1).toInt();
        }
        koc_CommOff(handle);
        return outcome;
    }

    Outcome OnTheCommandLine()
    {
        auto emulator = Emulator();
        const CliRun run = RunCli({"--json", "-q", "--timeout", "300", "--tcp",
                                   QStringLiteral("127.0.0.1:%1").arg(emulator->tcpPort()), "macro", path});
        const QJsonObject macro = run.Json()["macro"].toObject();
        EXPECT_FALSE(macro.isEmpty()) << run.out.toStdString() << run.err.toStdString();
        // Maps the command line's indicator names to the page's control IDs. A missing or unknown
        // name gives 0 through value().
        static const QMap<QString, int> kIds = {{"ok", IDC_MACRO_INDICATOR_OK},
                                                {"failed", IDC_MACRO_INDICATOR_FAILED},
                                                {"no_interface", IDC_MACRO_INDICATOR_NO_INTERFACE},
                                                {"no_module", IDC_MACRO_INDICATOR_NO_MODULE}};
        Outcome outcome;
        outcome.indicator = kIds.value(macro["indicator"].toString());
        outcome.firstFailedLine = macro["first_failed_line"].toInt();
        outcome.indicatorText = macro["indicator_text"].toString();
        // The verdict follows the indicator: only "fehlerfrei" passes.
        EXPECT_EQ(run.exitCode, outcome.indicator == IDC_MACRO_INDICATOR_OK ? 0 : 1) << run.err.toStdString();
        // The error text is checked only when a line failed, and it must be worded as the page
        // words it.
        if (outcome.firstFailedLine) {
            EXPECT_EQ(macro["error_text"].toString(),
                      QStringLiteral("Erster Fehler in Zeile: %1").arg(outcome.firstFailedLine));
        }
        return outcome;
    }

    // The directory lives as long as the fixture, so the written macro is still there for the
    // second front.
    QTemporaryDir dir;
    QString path;
};

TEST_P(MacroFronts, PageAndCommandLineAgree)
{
    const MacroVerdictCase &c = GetParam();
    const Outcome page = OnThePage();
    const Outcome cli = OnTheCommandLine();
    // Only the page is held to the case. The command line is held to the page, which includes the
    // indicator text taken from IndicatorText.
    EXPECT_EQ(page.indicator, c.indicator);
    EXPECT_EQ(page.firstFailedLine, c.firstFailedLine);
    EXPECT_EQ(cli.indicator, page.indicator);
    EXPECT_EQ(cli.firstFailedLine, page.firstFailedLine);
    EXPECT_EQ(cli.indicatorText, page.indicatorText);
}

// What `identify` prints next to each value is what the Identifikation page shows next to it.
TEST(IdentifyLabels, AreThePages)
{
    for (int row = 0; row < kIdentRows; ++row)
        EXPECT_STREQ(IdentificationRowLabel(row), IdentRowLabel(row)) << row;
    // The option labels are one string of four CRLF-separated lines. The ASSERT on the count keeps
    // the indexing below in range.
    const QStringList lines = QString::fromUtf8(kHardwareOptionLabels).split("\r\n");
    ASSERT_EQ(lines.size(), 4);
    for (int line = 0; line < 4; ++line)
        EXPECT_EQ(QString::fromUtf8(HardwareLineLabel(line)), lines[line]) << line;
}

// Names each instance after the case, e.g.
// Cases/MacroFronts.PageAndCommandLineAgree/damaged_reply.
INSTANTIATE_TEST_SUITE_P(Cases, MacroFronts, ::testing::ValuesIn(MacroVerdictCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// Lets gtest print a failing parameter by its name. It sits outside the anonymous namespace, in
// the global namespace beside MacroVerdictCase, where argument-dependent lookup finds it.
void PrintTo(const MacroVerdictCase &c, std::ostream *os)
{
    *os << c.name;
}
