// The Sonderbefehle page against vuplus-emu on loopback: send lines in both
// block forms, the ring buffer with its sequence byte, the confirmations, a
// module download, and a command the interface never answers.
#include "core/SendBlock.h"
#include "pages/special_commands/CSonderbefehleDlg.h"
#include "resources/SimpleCombo.h"
#include "resources/templates/Dialog130.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// The values are used directly as combo indices in Run, so their order has to match the order of
// the page's special-command entries; Module is index 7.
enum Entry { GetRb, GetRbEx, ClearRb, ClearText, Reset, Restart, Emergency, Module };

// The bytes of a hex row as the page shows them ("41 0d ").
Bytes HexRow(const QString &row)
{
    // Splits on spaces and skips empty pieces, so the trailing space of a row adds no byte; "41 0d
    // " gives {0x41, 0x0D}. A piece that is not hex parses as 0, so a text such as an error
    // message becomes a single 0 byte.
    Bytes out;
    for (const QString &pair : row.split(u' ', Qt::SkipEmptyParts))
        out.push_back(uint8_t(pair.toUInt(nullptr, 16)));
    return out;
}

class SpecialCommandsE2e : public ::testing::Test {
protected:
    // A failed ASSERT here only leaves this helper, which is why every test wraps the call in
    // ASSERT_NO_FATAL_FAILURE. The faults are passed to the emulator as extra command-line
    // arguments.
    void Connect(std::vector<std::string> faults = {})
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit()); // the send buttons save the lines
        EmulatorOptions options;
        options.extraArgs = std::move(faults);
        emulator = std::make_unique<EmulatorLauncher>(options);
        ASSERT_TRUE(Started(*emulator));
        const ConnectionRecord record = emulator->TcpRecord();
        KocHandle handle = 0;
        // The handle is stored in the host before the page is built, so the page talks to this
        // emulator from its first call.
        ASSERT_EQ(koc_CommOn(&handle, 0, &record), 0);
        host.ConnectionHandle = handle;
        // Resetting the sequence here means every test starts from the same sequence value,
        // whatever earlier tests sent.
        ResetRingBufferSequence();
        page = std::make_unique<CSonderbefehleDlg>(&host);
        page->Create(&host.window);
    }

    void TearDown() override
    {
        // The page goes first, so it never outlives the connection it uses; CommOff is skipped
        // when Connect failed before it got a handle.
        page.reset();
        if (host.ConnectionHandle != 0)
            koc_CommOff(host.ConnectionHandle);
    }

    QListWidget *Hex() const { return page->Controls().get<QListWidget>(IDC_REPLY_HEX); }
    QListWidget *Chars() const { return page->Controls().get<QListWidget>(IDC_REPLY_CHARS); }
    // Zero or several rows give the marker "<rows>", so a comparison against a single expected row
    // fails and shows why.
    QString HexText() const { return Hex()->count() == 1 ? Hex()->item(0)->text() : QStringLiteral("<rows>"); }
    QString CharsText() const { return Chars()->count() == 1 ? Chars()->item(0)->text() : QStringLiteral("<rows>"); }

    void Run(Entry entry)
    {
        page->Controls().get<SimpleCombo>(IDC_SPECIAL_COMMAND)->SetCurrentIndex(entry);
        page->Controls().get<QPushButton>(IDC_RUN_SPECIAL_COMMAND)->click();
    }

    void SendLine(int line, const QString &text, bool longBlock)
    {
        page->Controls().get<QLineEdit>(SendLineId(line))->setText(text);
        page->Controls().get<QPushButton>(longBlock ? LongBlockId(line) : ShortBlockId(line))->click();
    }

    QTemporaryDir dir;
    TestHost host;
    ScriptedPrompts prompts;
    std::unique_ptr<EmulatorLauncher> emulator;
    std::unique_ptr<CSonderbefehleDlg> page;
};

} // namespace

TEST_F(SpecialCommandsE2e, SendLinesInBothFormsReachTheInterfaceUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The reply echoes the line: 0x12 is not printable and shows as '.', 0x34 as '4', 0x56 as 'V'.
    // Each hex pair is followed by a space, including the last.
    SendLine(0, QStringLiteral("12 34 56"), false);
    EXPECT_EQ(HexText(), QStringLiteral("12 34 56 "));
    EXPECT_EQ(CharsText(), QStringLiteral(".4V"));
    SendLine(1, QStringLiteral("12 34 56"), true);
    EXPECT_EQ(HexText(), QStringLiteral("12 34 56 "));

    QString line;
    // Builds 300 two-digit, zero-padded pairs; (i + 0x20) & 0x7F runs from 0x20 up to 0x7F at i =
    // 95, then wraps to 0x00. The expected hex row is therefore exactly this text, trailing space
    // included.
    for (int i = 0; i < 300; ++i)
        line += QStringLiteral("%1 ").arg((i + 0x20) & 0x7F, 2, 16, QLatin1Char('0'));
    SendLine(2, line, true);
    EXPECT_EQ(HexText(), line);
    SendLine(2, line, false); // too long for a short block: nothing goes out
    // Instead of a reply, the hex list shows the page's fixed refusal text.
    EXPECT_EQ(HexText(), CSonderbefehleDlg::kShortBlockTooLong);
}

TEST_F(SpecialCommandsE2e, RingBufferWithItsSequenceByte)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The emulated bus puts a frame into the ring buffer every few milliseconds;
    // read until one has arrived.
    Bytes reply;
    QDeadlineTimer deadline(5000);
    for (;;) {
        // The sequence is read before every run, because each GetRb advances it by one.
        const uint8_t sequence = RingBufferSequence();
        Run(GetRb);
        reply = HexRow(HexText());
        ASSERT_GE(reply.size(), 3u) << HexText().toStdString();
        EXPECT_EQ(reply[0], sequence); // the interface answers with the sequence byte it was sent
        EXPECT_EQ(RingBufferSequence(), uint8_t(sequence + 1));
        // The loop stops at the first reply whose frame count (reply[2]) is non-zero, or once 5 s
        // have passed; the ASSERT after the loop reports the empty case.
        if (reply[2] > 0 || deadline.hasExpired())
            break;
    }
    ASSERT_GT(reply[2], 0) << "no bus frame in the ring buffer";
    // Frames: time (2), id (2), length, data; they fill the reply exactly.
    size_t at = 3;
    for (int frame = 0; frame < reply[2]; ++frame) {
        // Checks that the length byte at at + 4 lies inside the reply before it is read.
        ASSERT_LT(at + 4, reply.size());
        const uint8_t length = reply[at + 4];
        EXPECT_LE(length, 8);
        at += 5 + length;
    }
    EXPECT_EQ(at, reply.size());
    // The character row holds one character for each reply byte.
    EXPECT_EQ(CharsText().size(), qsizetype(reply.size()));

    Run(GetRbEx);
    reply = HexRow(HexText());
    ASSERT_GE(reply.size(), 3u);
    // GetRbEx also advances the sequence, so its reply carries the value just before the current
    // one.
    EXPECT_EQ(reply[0], uint8_t(RingBufferSequence() - 1));

    // Clearing shows no hex, only the confirmation text, and puts the sequence back to 0; the next
    // GetRb then answers with 0.
    Run(ClearRb);
    EXPECT_EQ(HexText(), QString());
    EXPECT_EQ(CharsText(), QStringLiteral("Clear Ringbuffer OK"));
    EXPECT_EQ(RingBufferSequence(), 0);
    Run(GetRb);
    reply = HexRow(HexText());
    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(reply[0], 0);
}

TEST_F(SpecialCommandsE2e, ResetRestartAndEmergencyReset)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    Run(Reset);
    EXPECT_EQ(CharsText(), QStringLiteral("Reset Vu+ OK"));
    Run(Restart);
    EXPECT_EQ(CharsText(), QStringLiteral("Restart VU+ OK"));
    Run(Emergency);
    // Emergency reset writes nothing to either list.
    EXPECT_EQ(Hex()->count() + Chars()->count(), 0);
    // The connection is still usable afterwards.
    Run(GetRb);
    EXPECT_GE(HexRow(HexText()).size(), 3u);
}

TEST_F(SpecialCommandsE2e, ModuleArrivesWholeAndIsAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Three module sizes, starting with an empty file.
    for (qsizetype size : {qsizetype(0), qsizetype(4089), qsizetype(10000)}) {
        SCOPED_TRACE(size);
        QByteArray content(size, 0);
        uint16_t sum = 0;
        for (qsizetype i = 0; i < size; ++i) {
            // The byte pattern is i * 31 + i / 97 cut to 8 bits, and sum adds unsigned bytes
            // modulo 65536; at i = 1 the byte is 31.
            content[i] = char(i * 31 + i / 97);
            sum = uint16_t(sum + uint8_t(content[i]));
        }
        const QString path = dir.filePath(QStringLiteral("modul%1.dlm").arg(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Queued before Run so that the page's file dialog returns this path.
        prompts.fileAnswers.push_back({true, path, 1});
        Run(Module);
        // Acknowledgement of the last block: F0 00 54, status 0, the bytes
        // received (32 bits) and their 16-bit sum, both high byte first.
        const Bytes expected{0xF0,
                             0x00,
                             0x54,
                             0x00,
                             uint8_t(size >> 24),
                             uint8_t(size >> 16),
                             uint8_t(size >> 8),
                             uint8_t(size),
                             uint8_t(sum >> 8),
                             uint8_t(sum)};
        EXPECT_EQ(HexRow(HexText()), expected) << HexText().toStdString();
    }
}

TEST_F(SpecialCommandsE2e, UnansweredCommandShowsTheLibraryError)
{
    ASSERT_NO_FATAL_FAILURE(Connect({"--ignore-command", "15"}));
    // A short serial timeout keeps the unanswered command from holding up the test for long.
    koc_SetSerialTimeout(host.ConnectionHandle, 300);
    Run(Reset);
    EXPECT_EQ(HexText(), QStringLiteral("Timeoutfehler"));
    EXPECT_EQ(CharsText(), QString());
    // The time field shows the elapsed time of the call, which must at least reach the 300 ms
    // timeout.
    EXPECT_GE(page->Controls().get<QLineEdit>(IDC_TIME)->text().toLong(), 300);
}
