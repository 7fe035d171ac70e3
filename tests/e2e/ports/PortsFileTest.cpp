// The user's ports file maps COMn to a device: the library opens the mapped pty
// and talks to the emulator behind it; the environment variable still wins; an
// edited file applies to the next connection.
#include "device/korComm2.h"
#include "tests/support/EmulatorTesting.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

class PortsFileTest : public ::testing::Test {
protected:
    // COM number the emulator's pty is announced as. It matches the COM3= lines and the
    // KORCOMM_COM3 variable.
    static constexpr int kCom = 3;

    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so pattern then holds the new directory's name.
        char pattern[] = "/tmp/rozizuv-e2e-ports.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // Both variables are saved and unset, so that no KORCOMM_COM3 from the outside overrides
        // the ports file. TearDown restores them, or unsets any that were absent.
        for (const char *name : {"XDG_CONFIG_HOME", "KORCOMM_COM3"}) {
            const char *value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);

        EmulatorOptions o;
        // Only a pty is offered: the tests reach the emulator through a COM port alone.
        o.tcp = false;
        o.pty = true;
        o.comPort = kCom;
        o.setEnvironment = false; // the ports file, not KORCOMM_COM3, names the pty
        m_emu = std::make_unique<EmulatorLauncher>(o);
        ASSERT_TRUE(Started(*m_emu));
        ASSERT_FALSE(m_emu->ptyPath().empty());
    }
    // The emulator stops before the environment is restored and the folder with the ports file is
    // removed.
    void TearDown() override
    {
        m_emu.reset();
        for (const auto &[name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(m_dir);
    }

    // Writes config/korcomm/ports under the test's XDG_CONFIG_HOME, replacing any earlier content.
    // The temporary ofstream is flushed and closed at the end of the statement.
    void WritePortsFile(const std::string &text)
    {
        fs::create_directories(m_dir / "config" / "korcomm");
        std::ofstream(m_dir / "config" / "korcomm" / "ports") << text;
    }

    // Opens COM3, reads the serial number and closes again; the open's result otherwise.
    std::string SerialNumberOverCom(KocResult *openResult = nullptr)
    {
        const ConnectionRecord record = m_emu->SerialRecord();
        KocHandle handle = 0;
        const KocResult opened = koc_CommOn(&handle, 0, &record);
        if (openResult)
            *openResult = opened;
        if (opened != KOC_OK)
            return {};
        // The time-out's result is not checked. An open that succeeds but gets no answer shows up
        // as "read failed".
        koc_SetSerialTimeout(handle, 2000);
        InterfaceInfo info{};
        const int32_t read = koc_GetInterfaceInfo(handle, &info);
        koc_CommOff(handle);
        // Only the low byte of the result is tested; zero means the read failed.
        if ((read & 0xFF) == 0)
            return "read failed";
        // strnlen is bounded by the field size, so a serial number filling the whole field without
        // a terminator is not read past.
        return std::string(info.serialNumber, strnlen(info.serialNumber, sizeof info.serialNumber));
    }

    fs::path m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    std::unique_ptr<EmulatorLauncher> m_emu;
};

TEST_F(PortsFileTest, MappedComPortReachesTheDevice)
{
    WritePortsFile("# the emulator on this bench\nCOM3=" + m_emu->ptyPath() + "\n");
    EXPECT_EQ(SerialNumberOverCom(), "4711");
}

TEST_F(PortsFileTest, StableLinkToTheDeviceWorksTheSame)
{
    fs::create_directories(m_dir / "by-id");
    // The symbolic link stands for a stable device name and resolves to the pty.
    const fs::path link = m_dir / "by-id" / "usb-Korvan_VU_4711-if00";
    fs::create_symlink(m_emu->ptyPath(), link);
    WritePortsFile("COM3=" + link.string() + "\n");
    EXPECT_EQ(SerialNumberOverCom(), "4711");
}

TEST_F(PortsFileTest, EnvironmentVariableWinsOverTheFile)
{
    WritePortsFile("COM3=" + m_emu->ptyPath() + "\n");
    ::setenv("KORCOMM_COM3", (m_dir / "no-such-tty").c_str(), 1);
    KocResult opened = KOC_OK;
    SerialNumberOverCom(&opened);
    // The variable names a path that does not exist, so the open fails even though the file maps
    // COM3 to the working pty.
    EXPECT_EQ(opened, KOC_ERR_PORT_UNAVAILABLE);
}

// Each connection reads the file afresh: the pty works, then the missing device fails, then the
// pty works again.
TEST_F(PortsFileTest, EditedFileAppliesToTheNextConnection)
{
    WritePortsFile("COM3=" + m_emu->ptyPath() + "\n");
    EXPECT_EQ(SerialNumberOverCom(), "4711");
    WritePortsFile("COM3=" + (m_dir / "unplugged").string() + "\n");
    KocResult opened = KOC_OK;
    SerialNumberOverCom(&opened);
    EXPECT_EQ(opened, KOC_ERR_PORT_UNAVAILABLE);
    WritePortsFile("COM3=" + m_emu->ptyPath() + "\n");
    EXPECT_EQ(SerialNumberOverCom(), "4711");
}
