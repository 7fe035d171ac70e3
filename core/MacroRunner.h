// MacroRunner.h - the macro language and its run, without any widget.
//
// A macro is text in which every line is one raw send block written as
// hexadecimal bytes ("10 20 30", "1a2B3c", "0x10"), "#" starting a comment;
// CR LF, a lone LF (as Linux editors write) and a lone CR end a line. A run
// sends the blocks one after the other with koc_Send in the short form, logs
// every reply as a hex line and a character line, reports the first failed
// block by its number and ends by choosing one of four indicators. The page (or any other front) receives these effects
// through MacroRunView, so a run needs no window system.
#pragma once

#include "device/korComm2.h"

#include <QString>
#include <cstdint>

// The four indicator images of the page, by control ID; None hides all four.
enum class MacroIndicator {
    None = 0,           // a run that sent nothing: no verdict to show
    Ok = 1142,          // "Skript fehlerfrei"
    Failed = 1143,      // "Skript fehlerhaft"
    NoInterface = 1144, // "Schnittstelle auswählen"
    NoModule = 1145,    // "keine Verbindung zum VU+ Modul"
};

// What the result field shows when no macro is loaded. The editor's text is
// never replaced: it may hold work not yet saved.
inline constexpr const char *kMacroNotLoadedText = "---> Kein LIN Befehlsskript geladen ! <---";
// What the result field shows when a macro is loaded but no interface is connected.
inline constexpr const char *kMacroNoConnectionText = "Please select device first!";
// What the result field shows when the macro holds no block to send.
inline constexpr const char *kMacroNothingToSendText = "---> Kein Sendeblock im LIN Befehlsskript ! <---";

// One block of a run as a front that logs every exchange sees it.
struct MacroBlock {
    int blockNumber = 0;           // the number a failure of it is reported with
    int sequence = 0;              // 1 for the run's first block, one more for every block after it
    int sourceLine = 0;            // line of the macro text, counted from 1
    const uint8_t *data = nullptr; // the block's data bytes (without the count byte)
    int count = 0;
    int32_t result = 0; // koc_Send's ResultCode (kMacroLineTooLong: not sent)
    const ReplyRecord *reply = nullptr;
    double milliseconds = 0; // koc_Send's round trip
};

// The side of the page: its texts, its refresh and its indicators.
class MacroRunView {
public:
    virtual ~MacroRunView() = default;

    // Handle of the open connection, read at every use; 0 means none.
    virtual KocHandle ConnectionHandle() = 0;

    // The page's texts. They change the page's state only; the controls show
    // it at the next Refresh().
    virtual void SetMacroText(const QString &text) = 0;
    virtual void ClearResultText() = 0;
    // `lines` ends with CR LF; it goes after what the result text holds.
    virtual void AppendResultText(const QString &lines) = 0;
    // The first failure: the error field becomes visible with this text.
    virtual void ShowErrorText(const QString &text) = 0;

    // Copies the page's texts into its controls. Between two refreshes the
    // result text has either been cleared or only grown at its end.
    virtual void Refresh() = 0;

    // Shows one indicator and hides the other three.
    virtual void ShowIndicator(MacroIndicator indicator) = 0;

    // For fronts that report more than the page shows: every block after its
    // exchange, and a way to end a run between two blocks.
    virtual void BlockDone(const MacroBlock &) { }
    virtual bool StopRequested() { return false; }
    // A front that must tell a refused block from a good one (a test rack): a reply whose second
    // trailer byte is 0x01 (the interface refused the block) then fails its block with
    // kMacroBlockRefused. The page passes such a block, as the interface did answer.
    virtual bool RefusedBlockFails() { return false; }
};

// What one run did, for fronts that report it themselves.
struct MacroRunSummary {
    bool ran = false;              // false: nothing loaded, or no connection
    int blocksSent = 0;            // calls of koc_Send
    int replies = 0;               // successful sends
    int firstFailedBlock = 0;      // block number of the first failure; 0 for none
    int firstFailedLine = 0;       // editor line (from 1) of the first failed block; 0 for none
    int32_t firstFailedResult = 0; // ResultCode of the first failed block; 0 for none
    int32_t lastResult = 0;        // ResultCode of the last block
    MacroIndicator indicator = MacroIndicator::None;
};

// The text as a run sees it: every CR and LF at its end removed, then one CR LF.
QString PrepareMacroText(const QString &text);

// Runs `macroText` over the view's connection. `loadedFlag` is the page's
// flag: 1 once a non-empty macro file was loaded; nothing else runs.
MacroRunSummary RunMacro(const QString &macroText, int32_t loadedFlag, MacroRunView &view);

// A line with more bytes than a short SendBlock holds (255) is not sent, cut
// or split: it fails as a block with this code, which the library gives for a
// block that is too long.
inline constexpr int32_t kMacroLineTooLong = KOC_ERR_BAD_LENGTH;

// A block the interface answered with its refusal mark, for fronts whose RefusedBlockFails() is
// true: the library's code for a command the interface refused.
inline constexpr int32_t kMacroBlockRefused = KOC_ERR_REJECTED;
inline constexpr uint8_t kTrailerRefused = 0x01;
