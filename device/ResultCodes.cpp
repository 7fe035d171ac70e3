/*
 * Turns the device library's numeric result codes into the German texts shown to technicians. The
 * texts sit in a static table of code/text records ending with a record whose text is null.
 * ResultCodeText searches the table front to back and copies the matching text; 0 and unknown
 * codes are handled outside the table. Each code appears once, so the table's order never changes
 * which text is found.
 */
#include "device/ResultCodes.h"

#include <cstdio>
#include <cstring>

// Several codes share a text; they stay separate records so that the look-up
// order matches the library's documentation. The spellings are the device
// maker's own and are shown to technicians exactly like this.
const ResultCodeRecord kResultCodeTable[] = {
    {10001, "Timeoutfehler"},
    {10002, "Fehler beim Schreiben der Daten"},
    {10003, "Fehler beim Lesen der Daten"},
    {10004, "Checksummenfehler"},
    {10005, "Empfangener Block kann nicht zugeordnet werden"},
    {10006, "Speichermangel"},
    {10007, "Allgemeiner Fehler"},
    {10008, "koc_Download() darf nicht rekursiv aufgerufen werden"},
    {10009, "Datei nicht gefunden (Download)"},
    {10010, "Altes Protokoll -> Funktion nicht durchführbar"},
    {10011, "Falsches Flash-Ladeprogramm"},
    {10012, "Botschaftlänge zu groß oder null"},
    {10013, "Befehl abgewiesen"},
    {10015, "Schnittstelle nicht verfügbar"},
    {10016, "Verify Error"},
    {10017, "Falscher Flashtyp"},
    {10018, "Echo empfangen"},
    {10019, "Schnittstelle blockiert"},
    {10020, "Schnittstelle nicht verfügbar oder blockiert"},
    {10021, "Interner Fehler im Programmablauf"},
    {10022, "Keine Verbindung"},
    {10023, "Keine Verbindung"},
    {10024, "USB ist nicht verfügbar "},
    {10025, "Fehler während TCP-Initialisierung"},
    {10026, "send() oder recv() íst fehlgeschlagen"},
    {10027, "TCP-Cleanup-Fehler"},
    {10028, "TCP: Längeninformation fehlerhaft"},
    {10029, "Auflösung des Hostnamens fehlgeschlagen"},
    {10030, "Ungültige Portnummer"},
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
    {10042, "XML Download ist nicht möglich"},
    {10043, "Fehlerhafte XML Datei"},
    {10044, "Download in den Coprozessor OK "},
    {10045, "Befehl abgewiesen"},
    {10046, "Befehl abgewiesen"},
    {10047, "Befehl abgewiesen"},
    {10048, "Initialisierungsfehler"},
    {10049, "Falsche Hardware"},
    {10050, "Falsche Hardware"},
    {10051, "Funktion ist nicht ausführbar"},
    {10052, "korComm Script nicht ausführbar"},
    {10053, "korComm Scriptbefehl unbekannt"},
    {10054, "korComm Script nicht ausführbar"},
    {10055, "Maximale Knotenanzahl überschritten"},
    {10056, "Maximale Botschaftsanzahl überschritten"},
    {10057, "Maximale Signalanzahl überschritten"},
    {10058, "Indexfehler"},
    {10059, "Laufender Befehl wurde durch die Anwendung abgebrochen"},
    {10060, "Unbekannter Fehlerkode"},
    {10061, "Fehlerkode empfangen, der nicht berabeitet wurde"},
    {10062, "Firmware ist aktuell"},
    {10063, "Kein Bootloader vorhanden"},
    {10064, "Schnittstelle belegt: keine Verbindung mehr frei"},
    {10065, "Schnittstelle belegt: ein anderer Download läuft"},
    {10066, "USB-Gerät gehört einem anderen Benutzer"},
    {0, nullptr},
};

void ResultCodeText(char *destination, int32_t code)
{
    // Success has no record of its own. The terminating record also carries code 0, but it is
    // never compared.
    if (code == 0) {
        std::strcpy(destination, "Kommando Ok");
        return;
    }
    // The loop condition tests the text before the code is looked at, so the null-text terminator
    // ends the search; the first record with a matching code wins.
    for (const ResultCodeRecord *r = kResultCodeTable; r->text; ++r) {
        if (r->code == code) {
            // strcpy copies the UTF-8 text with its NUL and no length limit. Umlauts take two
            // bytes each, so a text's byte count exceeds its letter count.
            std::strcpy(destination, r->text);
            return;
        }
    }
    std::snprintf(destination, kResultCodeTextMax, "??? [%d]", code);
}
