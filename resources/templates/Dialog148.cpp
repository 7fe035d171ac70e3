/*
 * Builds the template of dialog 148 once, on the first call, and returns that same static object
 * to every caller. The template is 461 by 312 units in 8-point "MS Sans Serif". It holds the
 * script editor, three script buttons, a label, the caret-line field and a read-only result field.
 */
#include "resources/templates/Dialog148.h"

const DialogTemplate &Dialog148()
{
    using K = ControlKind;
    // Here the label is listed after the editor and the buttons, not before them as in template
    // 137; LOAD has no kTabStop, while RUN and SAVE each have one.
    static const DialogTemplate t{148,
                                  "",
                                  461,
                                  312,
                                  "MS Sans Serif",
                                  8,
                                  {
                                      {IDC_PARAM_EDITOR, K::Custom, "", 13, 29, 353, 227,
                                       kMultiLine | kWantReturn | kVScroll | kHScroll | kTabStop},
                                      {IDC_PARAM_RUN, K::Button, "Script &Starten", 382, 9, 70, 14, kTabStop},
                                      {IDC_PARAM_LOAD, K::Button, "Script &Laden", 382, 28, 70, 14},
                                      {IDC_PARAM_SAVE, K::Button, "Script S&peichern", 382, 47, 70, 14, kTabStop},
                                      {-1, K::Static, "Parameter Script", 15, 15, 53, 8},
                                      {IDC_PARAM_LINE, K::Static, "", 405, 244, 44, 11},
                                      {IDC_PARAM_RESULT, K::Edit, "", 13, 269, 436, 27, kMultiLine | kReadOnly},
                                  }};
    return t;
}
