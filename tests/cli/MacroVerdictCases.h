// MacroVerdictCases.h - macros with the verdict and first failed line both fronts must give:
// the Makro page and `rozizuv-cli macro` run each case against the same emulator setup.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

struct MacroVerdictCase {
    const char *name;
    QByteArray macro;                // file contents; empty: the sample file
    std::vector<std::string> faults; // emulator options
    int indicator;                   // control ID of the page's indicator (1142 ok .. 1145 no module); 0: none
    int firstFailedLine;             // "Erster Fehler in Zeile: N"; 0: no failure
};

inline const std::vector<MacroVerdictCase> &MacroVerdictCases()
{
    static const std::vector<MacroVerdictCase> cases = {
        {"sample", QByteArray(), {}, 1142, 0},
        {"all_answered", "22 01\r\n22 02 03\r\n", {}, 1142, 0},
        {"middle_block_unanswered", "22 01\r\n33 02\r\n22 03\r\n", {"--ignore-command", "33"}, 1143, 2},
        {"last_block_unanswered", "22 01\r\n33 02\r\n", {"--ignore-command", "33"}, 1145, 2},
        // Comments and blank lines send nothing, but the number is the editor's line of the block.
        {"numbered_by_editor_lines",
         "# first\r\n\r\n22 01\r\n# skipped\r\n33\r\n22 02\r\n",
         {"--ignore-command", "33"},
         1143,
         5},
        // Nothing to send: no indicator on either front.
        {"nothing_to_send", "# only a comment\r\n\r\n", {}, 0, 0},
        {"damaged_reply", "22 01\r\n22 02\r\n", {"--damage-frame", "3"}, 1143, 1},
        {"line_too_long", "22 01\r\n" + QByteArray("77 ").repeated(256) + "\r\n22 02\r\n", {}, 1143, 2},
        // LF alone ends a line (files written on Linux), also after a leading comment.
        {"lf_lines", "22 01\n33 02\n22 03\n", {"--ignore-command", "33"}, 1143, 2},
        {"lf_leading_comment", "# first\n22 01\n\n33\n22 02\n", {"--ignore-command", "33"}, 1143, 4},
        {"crlf_and_lf", "22 01\r\n22 02\n33\r\n22 03\n", {"--ignore-command", "33"}, 1143, 3},
    };
    return cases;
}
