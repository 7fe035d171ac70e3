// rozizuv-cli as a rack runs it against an interface on USB: a separate process inside
// korcomm-usb-testbed, which presents vuplus-emu (on TCP) as USB device 1209:0001 and pulls it out
// on SIGUSR1. Only the command line's own USB paths are here; the link itself is UsbLinkTest's.
#include "tests/cli/CliProcess.h"
#include "tests/support/EmulatorLauncher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class UsbCli : public ::testing::Test {
protected:
    void Start(std::vector<std::string> emulatorArgs = {})
    {
        EmulatorOptions options;
        options.extraArgs = std::move(emulatorArgs);
        m_emulator = std::make_unique<EmulatorLauncher>(options);
        std::string error;
        ASSERT_TRUE(m_emulator->Start(&error)) << error;
        ASSERT_TRUE(m_files.isValid());
    }
    // The test bed's arguments for one device with the emulator's serial number, then the program.
    QStringList Bed(const QStringList &cliArguments) const
    {
        return QStringList{"--device", QStringLiteral("4711=127.0.0.1:%1").arg(m_emulator->tcpPort()), "--",
                           CliPath()} +
            cliArguments;
    }
    CliRun Run(const QStringList &cliArguments) { return RunProgram(TESTBED_PATH, Bed(cliArguments)); }
    QString Firmware(int size)
    {
        const QString path = m_files.filePath("usb_firmware.ram");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, '\x5a'));
        return path;
    }

    std::unique_ptr<EmulatorLauncher> m_emulator;
    QTemporaryDir m_files;
};

TEST_F(UsbCli, ListsIdentifiesAndFlashesTheInterfaceOnUsb)
{
    Start();
    // The emulated USB bus is not served: what is found on USB came through libusb.
    const CliRun list = Run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(list.out).contains(QRegularExpression("USB\\s+serial 4711")))
        << list.out.toStdString();

    const CliRun identify = Run({"identify", "--usb", "4711"});
    EXPECT_EQ(identify.exitCode, 0) << identify.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(identify.out).contains(QRegularExpression("Seriennummer:\\s+4711")))
        << identify.out.toStdString();

    const CliRun flash = Run({"flash", "--usb", "4711", Firmware(1024 * 1024)});
    EXPECT_EQ(flash.exitCode, 0) << flash.err.toStdString();

    const CliRun absent = Run({"identify", "--usb", "4712"});
    EXPECT_EQ(absent.exitCode, 3) << "no interface with that number: " << absent.err.toStdString();
}

TEST_F(UsbCli, APulledCableEndsAFlashWithAFailureAtOnce)
{
    Start({"--delay-ms", "20"}); // a download that lasts long enough to pull the cable in it
    CliProcess cli(Bed({"flash", "--usb", "4711", Firmware(1024 * 1024)}), TESTBED_PATH);
    ASSERT_TRUE(cli.WaitForStderr("Download", 20000));
    QElapsedTimer sincePulled;
    sincePulled.start();
    cli.Signal(SIGUSR1);
    const CliRun run = cli.Finish(20000);
    const qint64 ms = sincePulled.elapsed();
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0) << run.err.toStdString();
    EXPECT_NE(run.exitCode, 130);
    EXPECT_LT(ms, 1000) << "the command outlived the device";
    EXPECT_TRUE(run.err.contains("10023")) << run.err.toStdString();
}

TEST_F(UsbCli, AnInterfaceTheUserMayNotOpenEndsWithThePermissionCodeAndTheRemedy)
{
    Start();
    // Run as a user: root opens every node. as_user.sh says 77 where that cannot be arranged.
    const CliRun run =
        RunProgram("sh", QStringList{AS_USER_SCRIPT, TESTBED_PATH, "--no-access"} + Bed({"identify", "--usb", "4711"}));
    if (run.exitCode == 77)
        GTEST_SKIP() << run.out.toStdString();
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Permission denied: /dev/bus/usb/001/")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("60-korcomm.rules")) << run.err.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
