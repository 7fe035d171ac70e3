// Which device a COM port names: the ports file's rules, and the order
// environment, file, default.
#include "korcomm/transport/PortMap.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using korcomm::ComPortPath;
using korcomm::PortsFileEntry;
using korcomm::PortsFilePath;

// One case: its test name, the file text, the port asked for, and the path expected, or nullopt
// when no line gives that port a usable path.
struct EntryCase {
    const char *name;
    const char *text;
    uint64_t com;
    std::optional<std::string> expected;
};

class PortsFileEntryTest : public ::testing::TestWithParam<EntryCase> { };

TEST_P(PortsFileEntryTest, ReadsTheLineForThePort)
{
    EXPECT_EQ(PortsFileEntry(GetParam().text, GetParam().com), GetParam().expected);
}

// The lambda names each test after its case, as in
// Lines/PortsFileEntryTest.ReadsTheLineForThePort/CrLf. Together, the cases fix the rules: "COM"
// ignores case, blanks and a trailing CR are trimmed, '#' lines and blank lines are skipped, the
// last matching line wins, and the path must be absolute and non-empty. The number must be whole
// digits, where leading zeros are allowed and COM0 names no port. A number beyond uint64_t, here
// 2^64 + 1, spoils only its own line.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortsFileEntryTest,
    ::testing::Values(
        EntryCase{"Plain", "COM3=/dev/ttyUSB0\n", 3, "/dev/ttyUSB0"},
        EntryCase{"OtherPortOnly", "COM3=/dev/ttyUSB0\n", 4, std::nullopt},
        EntryCase{"NoLineEnd", "COM1=/dev/ttyACM0", 1, "/dev/ttyACM0"},
        EntryCase{"CrLf", "COM2=/dev/ttyUSB1\r\nCOM3=/dev/ttyUSB2\r\n", 2, "/dev/ttyUSB1"},
        EntryCase{"BlanksAndCase", "  com5 \t=  /dev/serial/by-id/usb-FTDI_A1-if00-port0  \n", 5,
                  "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
        EntryCase{"CommentsAndBlankLines", "# bench 2\n\n#COM1=/dev/ttyUSB9\nCOM1=/dev/ttyUSB0\n", 1, "/dev/ttyUSB0"},
        EntryCase{"LaterLineWins", "COM1=/dev/ttyUSB0\nCOM1=/dev/ttyUSB1\n", 1, "/dev/ttyUSB1"},
        EntryCase{"RelativePathIgnored", "COM1=ttyUSB0\n", 1, std::nullopt},
        EntryCase{"EmptyPathIgnored", "COM1=\n", 1, std::nullopt},
        EntryCase{"NoEqualsIgnored", "COM1 /dev/ttyUSB0\n", 1, std::nullopt},
        EntryCase{"NotAComName", "LPT1=/dev/lp0\nCOM=/dev/ttyUSB0\nCOMx=/dev/ttyUSB0\n", 1, std::nullopt},
        EntryCase{"NumberMustBeWhole", "COM1a=/dev/ttyUSB0\nCOM 1=/dev/ttyUSB1\n", 1, std::nullopt},
        EntryCase{"LeadingZero", "COM03=/dev/ttyUSB0\n", 3, "/dev/ttyUSB0"},
        EntryCase{"ComZeroIsNoPort", "COM0=/dev/ttyUSB0\n", 0, std::nullopt},
        EntryCase{"BadLineDoesNotHideGoodOne", "garbage\nCOM2=/dev/ttyUSB0\n", 2, "/dev/ttyUSB0"},
        EntryCase{"HighPortNumber", "COM12=/dev/ttyUSB3\n", 12, "/dev/ttyUSB3"},
        EntryCase{"NumberBeyondRange", "COM18446744073709551617=/dev/ttyUSB9\nCOM1=/dev/ttyUSB0\n", 1, "/dev/ttyUSB0"}),
    [](const auto &info) { return std::string(info.param.name); });

// A scratch configuration folder and the environment the lookup reads, restored afterwards.
class ComPortPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes a unique suffix over the six X's and creates the folder; the array is
        // writable because of that.
        char pattern[] = "/tmp/rozizuv-ports.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // Each variable the lookup reads is saved and then cleared, so the machine's own settings
        // cannot decide a result.
        for (const char *name : {"XDG_CONFIG_HOME", "HOME", "KORCOMM_COM1", "KORCOMM_COM3"}) {
            const char *value = std::getenv(name);
            // nullopt marks a variable that was unset, as distinct from one set to an empty
            // string, so TearDown can restore either exactly.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // Removes the scratch folder with every file, link and FIFO the tests made in it.
        fs::remove_all(m_dir);
    }
    void WritePortsFile(const std::string &text)
    {
        fs::create_directories(m_dir / "config" / "korcomm");
        // std::ofstream truncates, so each call replaces the earlier text.
        std::ofstream(m_dir / "config" / "korcomm" / "ports") << text;
    }
    // A stand-in for an adapter's device node.
    std::string Device(const std::string &name)
    {
        // An empty regular file is enough: the lookup only needs a path that exists and that
        // fs::canonical can resolve.
        const fs::path path = m_dir / name;
        std::ofstream(path) << "";
        return path.string();
    }

    fs::path m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ComPortPathTest, DefaultsToTheMachinesSerialPorts)
{
    // With no variable and no ports file, COMn maps to /dev/ttyS(n-1): COM1 to ttyS0, COM8 to
    // ttyS7.
    EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortPath(8), "/dev/ttyS7");
}

TEST_F(ComPortPathTest, PortsFileMapsAPortAndLeavesTheOthers)
{
    const std::string adapter = Device("ttyUSB0");
    WritePortsFile("COM3=" + adapter + "\n");
    EXPECT_EQ(ComPortPath(3), adapter);
    // A port without a line in the file keeps its default.
    EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");
}

TEST_F(ComPortPathTest, EnvironmentWinsOverThePortsFile)
{
    WritePortsFile("COM3=" + Device("ttyUSB0") + "\n");
    const std::string other = Device("ttyACM0");
    ::setenv("KORCOMM_COM3", other.c_str(), 1);
    // The KORCOMM_COM3 value wins even though the file names a different, existing device.
    EXPECT_EQ(ComPortPath(3), other);
}

TEST_F(ComPortPathTest, EmptyEnvironmentVariableCountsAsUnset)
{
    const std::string adapter = Device("ttyUSB0");
    WritePortsFile("COM3=" + adapter + "\n");
    ::setenv("KORCOMM_COM3", "", 1);
    // An empty KORCOMM_COM3 is skipped, so the file's entry applies rather than an empty path.
    EXPECT_EQ(ComPortPath(3), adapter);
}

TEST_F(ComPortPathTest, StableLinksAreFollowedToTheirDevice)
{
    const std::string adapter = Device("ttyUSB0");
    fs::create_directories(m_dir / "by-id");
    const fs::path link = m_dir / "by-id" / "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    fs::create_symlink(adapter, link);
    WritePortsFile("COM1=" + link.string() + "\n");
    // The expected value is made canonical too, since the scratch folder may itself lie under a
    // symbolic link, and the lookup returns the fully resolved path.
    EXPECT_EQ(ComPortPath(1), fs::canonical(adapter).string());
}

TEST_F(ComPortPathTest, MissingDeviceStaysAsWrittenForTheOpenToReport)
{
    const std::string missing = (m_dir / "ttyUSB7").string();
    WritePortsFile("COM1=" + missing + "\n");
    // A path that does not exist cannot be resolved, so it comes back unchanged, and opening it is
    // what reports the error.
    EXPECT_EQ(ComPortPath(1), missing);
}

TEST_F(ComPortPathTest, EditedFileAppliesToTheNextLookup)
{
    const std::string first = Device("ttyUSB0");
    const std::string second = Device("ttyUSB1");
    WritePortsFile("COM1=" + first + "\n");
    EXPECT_EQ(ComPortPath(1), first);
    WritePortsFile("COM1=" + second + "\n");
    // The file is read again at each lookup, so the new line applies without a restart.
    EXPECT_EQ(ComPortPath(1), second);
}

TEST_F(ComPortPathTest, AFileThatCannotBeUsedIsRefusedAndNoPortFallsBack)
{
    // Whatever it names, the machine's own port is not what the user meant.
    const std::string adapter = Device("ttyUSB0");
    // 128 KiB of '#' pushes the file past the limit while the COM1 line itself stays valid, so the
    // size alone causes the refusal.
    WritePortsFile("COM1=" + adapter + "\n" + std::string(128 * 1024, '#'));
    korcomm::ComPortLookup lookup = korcomm::LookUpComPort(1);
    // An empty path with a refusal means no device at all, not the /dev/ttyS0 default.
    EXPECT_EQ(lookup.path, "");
    EXPECT_NE(lookup.refusal.find("larger than 64 KiB"), std::string::npos) << lookup.refusal;
    EXPECT_NE(lookup.refusal.find((m_dir / "config" / "korcomm" / "ports").string()), std::string::npos);

    fs::remove(m_dir / "config" / "korcomm" / "ports");
    ASSERT_EQ(::mkfifo((m_dir / "config" / "korcomm" / "ports").c_str(), 0600), 0);
    // Port 2 has no line anywhere, yet it is still refused: an unusable file refuses every port.
    lookup = korcomm::LookUpComPort(2); // never waits for a writer
    EXPECT_EQ(lookup.path, "");
    EXPECT_NE(lookup.refusal.find("not a regular file"), std::string::npos) << lookup.refusal;
}

TEST(PortsFileLookup, ALineForThePortThatIsNotUnderstoodIsNamedWithItsReason)
{
    const struct {
        const char *text;
        uint64_t com;
        std::optional<std::string> path;
        const char *refusal; // empty: none
    } cases[] = {
        {"COM3=ttyUSB0\n", 3, std::nullopt, "line 1: the path 'ttyUSB0' is not absolute"},
        {"# bench\n\nCOM3 /dev/ttyUSB0\n", 3, std::nullopt, "line 3: no '=' between the port and its path"},
        {"COM3=\n", 3, std::nullopt, "line 1: no path after '='"},
        {"COM3=/dev/ttyUSB0 # bench 2\n", 3, "/dev/ttyUSB0", ""},
        {"COM3=/dev/ttyUSB0\t#bench\n", 3, "/dev/ttyUSB0", ""},
        {"COM3=/dev/tty#1\n", 3, "/dev/tty#1", ""},                   // a '#' inside a path stays
        {"COM3=ttyUSB0\nCOM3=/dev/ttyUSB1\n", 3, "/dev/ttyUSB1", ""}, // a later good line wins
        {"COM3=/dev/ttyUSB1\nCOM3=ttyUSB0\n", 3, std::nullopt, "line 2:"},
        {"COM4=ttyUSB0\n", 3, std::nullopt, ""}, // another port's line is that port's matter
        {"garbage\n", 3, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const korcomm::PortsFileLine line = korcomm::PortsFileLookup(c.text, c.com);
        EXPECT_EQ(line.path, c.path);
        if (*c.refusal == '\0')
            EXPECT_EQ(line.refusal, "");
        else
            EXPECT_EQ(line.refusal.rfind(c.refusal, 0), 0u) << line.refusal;
    }
}

TEST_F(ComPortPathTest, PortsFileFolderFollowsTheBaseDirectoryRules)
{
    // With an absolute XDG_CONFIG_HOME, the file is XDG_CONFIG_HOME/korcomm/ports.
    EXPECT_EQ(PortsFilePath(), (m_dir / "config" / "korcomm" / "ports").string());
    // A relative XDG_CONFIG_HOME is not valid; the default under HOME applies.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("HOME", m_dir.c_str(), 1);
    EXPECT_EQ(PortsFilePath(), (m_dir / ".config" / "korcomm" / "ports").string());
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PortsFilePath(), (m_dir / ".config" / "korcomm" / "ports").string());
    ::unsetenv("HOME");
    // With neither variable usable there is no ports file path, and the lookup falls back to the
    // default: COM2 to /dev/ttyS1.
    EXPECT_EQ(PortsFilePath(), "");
    EXPECT_EQ(ComPortPath(2), "/dev/ttyS1");
}
