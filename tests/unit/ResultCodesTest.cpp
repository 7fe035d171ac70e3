/*
 * Checks ResultCodeText against the full table of result codes: every record's exact text, the
 * table's order and size, and the text for zero and for codes without a record.
 */
#include "device/ResultCodes.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {
// ResultCodeText fills a buffer of kResultCodeTextMax bytes, which is read back up to its
// terminating zero.
std::string Text(int32_t code)
{
    char buffer[kResultCodeTextMax];
    ResultCodeText(buffer, code);
    return buffer;
}
} // namespace

// Every record of the table, byte for byte: the device maker's spellings and
// the trailing blanks are part of what technicians read.
TEST(ResultCodeText, EveryRecordOfTheTable)
{
    // Non-ASCII letters are written as UTF-8 byte escapes. Where an escape is followed by a letter
    // that is also a hex digit, the literal is split in two, since a hex escape would otherwise
    // swallow that letter. Code 10014 has no record, which the next test checks.
    const std::map<int32_t, std::string> expected = {
        {10001, "Timeoutfehler"},
        {10002, "Fehler beim Schreiben der Daten"},
        {10003, "Fehler beim Lesen der Daten"},
        {10004, "Checksummenfehler"},
        {10005, "Empfangener Block kann nicht zugeordnet werden"},
        {10006, "Speichermangel"},
        {10007, "Allgemeiner Fehler"},
        {10008, "koc_Download() darf nicht rekursiv aufgerufen werden"},
        {10009, "Datei nicht gefunden (Download)"},
        {10010, "Altes Protokoll -> Funktion nicht durchf\xC3\xBChrbar"},
        {10011, "Falsches Flash-Ladeprogramm"},
        {10012, "Botschaftl\xC3\xA4nge zu gro\xC3\x9F oder null"},
        {10013, "Befehl abgewiesen"},
        {10015, "Schnittstelle nicht verf\xC3\xBCgbar"},
        {10016, "Verify Error"},
        {10017, "Falscher Flashtyp"},
        {10018, "Echo empfangen"},
        {10019, "Schnittstelle blockiert"},
        {10020, "Schnittstelle nicht verf\xC3\xBCgbar oder blockiert"},
        {10021, "Interner Fehler im Programmablauf"},
        {10022, "Keine Verbindung"},
        {10023, "Keine Verbindung"},
        {10024, "USB ist nicht verf\xC3\xBCgbar "},
        {10025, "Fehler w\xC3\xA4hrend TCP-Initialisierung"},
        {10026, "send() oder recv() \xC3\xADst fehlgeschlagen"},
        {10027, "TCP-Cleanup-Fehler"},
        {10028, "TCP: L\xC3\xA4ngeninformation fehlerhaft"},
        {10029, "Aufl\xC3\xB6sung des Hostnamens fehlgeschlagen"},
        {10030, "Ung\xC3\xBCltige Portnummer"},
        {10031, "Warte auf Trigger "},
        {10032, "TPU Fehler"},
        {10033, "Interface ist nicht bereit"},
        {10034, "Thread wurde nicht gestartet"},
        {10035, "Kein Thread aktiv"},
        {10036, "Falsche Version der WinSock DLL"},
        {10037, "Keine Verbindung"},
        {10038, "Keine Verbindung"},
        {10039, "Bootloader Version ist zu alt"},
        {10040, "XML Download nicht OK"},
        {10041, "Download Zielbereichi unbekannt"},
        {10042, "XML Download ist nicht m\xC3\xB6glich"},
        {10043, "Fehlerhafte XML Datei"},
        {10044, "Download in den Coprozessor OK "},
        {10045, "Befehl abgewiesen"},
        {10046, "Befehl abgewiesen"},
        {10047, "Befehl abgewiesen"},
        {10048, "Initialisierungsfehler"},
        {10049, "Falsche Hardware"},
        {10050, "Falsche Hardware"},
        {10051, "Funktion ist nicht ausf\xC3\xBChrbar"},
        {10052, "korComm Script nicht ausf\xC3\xBChrbar"},
        {10053, "korComm Scriptbefehl unbekannt"},
        {10054, "korComm Script nicht ausf\xC3\xBChrbar"},
        {10055,
         "Maximale Knotenanzahl \xC3\xBC"
         "berschritten"},
        {10056,
         "Maximale Botschaftsanzahl \xC3\xBC"
         "berschritten"},
        {10057,
         "Maximale Signalanzahl \xC3\xBC"
         "berschritten"},
        {10058, "Indexfehler"},
        {10059, "Laufender Befehl wurde durch die Anwendung abgebrochen"},
        {10060, "Unbekannter Fehlerkode"},
        {10061, "Fehlerkode empfangen, der nicht berabeitet wurde"},
        {10062, "Firmware ist aktuell"},
        {10063, "Kein Bootloader vorhanden"},
        {10064, "Schnittstelle belegt: keine Verbindung mehr frei"},
        {10065, "Schnittstelle belegt: ein anderer Download l\xC3\xA4uft"},
        {10066, "USB-Ger\xC3\xA4t geh\xC3\xB6rt einem anderen Benutzer"},
    };
    // A duplicate key in the initializer list would be dropped by the map, so this count catches a
    // record lost that way.
    ASSERT_EQ(expected.size(), 65u);
    for (const auto &[code, text] : expected)
        EXPECT_EQ(Text(code), text) << code;

    // The table itself holds exactly these records, in ascending order.
    int count = 0;
    int32_t previous = 0;
    // The table ends at the first record whose text is null. Since previous starts at 0, each code
    // must be positive and larger than the one before.
    for (const ResultCodeRecord *r = kResultCodeTable; r->text; ++r, ++count) {
        EXPECT_GT(r->code, previous);
        previous = r->code;
    }
    // With 65 records counted and all 65 expected codes found, the table holds no record beyond
    // the expected ones.
    EXPECT_EQ(count, 65);
}

TEST(ResultCodeText, ZeroAndCodesOutsideTheTable)
{
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {0, "Kommando Ok"},
        {10014, "??? [10014]"},
        {10000, "??? [10000]"},
        {10067, "??? [10067]"},
        {-1, "??? [-1]"},
        {INT32_MIN, "??? [-2147483648]"},
        {INT32_MAX, "??? [2147483647]"},
        // A download's low 16 bits widened with sign: 0xFFFF is -1, not 65535.
        {int16_t(0xFFFF), "??? [-1]"},
    };
    // The code is streamed with each check, so a failing row is named.
    for (const auto &c : cases)
        EXPECT_EQ(Text(c.code), c.text) << c.code;
}
