// DialogTemplate.h - dialogs as data, and the builder that makes Qt widgets of them.
//
// A template lists its controls in tab order with their rectangles in dialog
// units. The builder converts units to pixels from the dialog font's base
// units (x px = x * average char width / 4, y px = y * char height / 8), as
// the Windows dialog manager does, and sets every control's accessible name:
// a control's own text without '&', or for an edit, list or combo box the text
// of the label (static, or read-only label edit) just before it.
#pragma once

#include <QHash>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

enum class ControlKind {
    Static,        // QLabel
    Edit,          // QLineEdit, or QPlainTextEdit with kMultiLine
    Button,        // QPushButton
    DefaultButton, // QPushButton marked default
    GroupBox,      // QGroupBox (a frame; children are not reparented)
    ComboDropList, // QComboBox, not editable
    ComboSimple,   // edit over an always-visible list (SimpleCombo)
    ListBox,       // QListWidget
    Progress,      // QProgressBar
    Bitmap,        // QLabel with a pixmap; text names the image resource
    WhiteRect,     // filled white rectangle
    GreyRect,      // grey frame rectangle (placeholder)
    Tab,           // QTabWidget-less tab bar: QTabBar
    Custom,        // created by the page through DialogBuilder's factory
};

enum ControlStyle : uint32_t {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kReadOnly = 1u << 2,
    kMultiLine = 1u << 3,
    kCentered = 1u << 4,
    kDigitsOnly = 1u << 5,
    kVScroll = 1u << 6,
    kHScroll = 1u << 7,
    kWantReturn = 1u << 8,
    kNoBorder = 1u << 9,
    kTabStop = 1u << 10,
    kRightAligned = 1u << 11,
    kSunken = 1u << 12,
};

struct ControlTemplate {
    int id; // control ID; -1 for controls the program never addresses
    ControlKind kind;
    const char *text; // UTF-8
    int x, y, cx, cy; // dialog units
    uint32_t style = 0;
    std::vector<const char *> items = {}; // initial combo-box items
};

struct DialogTemplate {
    int id;
    const char *caption;  // UTF-8; empty for pages
    int cx, cy;           // dialog units
    const char *fontFace; // "MS Sans Serif", "MS Shell Dlg"
    int fontPoints;
    std::vector<ControlTemplate> controls;
};

// The controls one build made, by ID (controls with ID -1 only in order).
class DialogControls {
public:
    QWidget *operator[](int id) const { return m_byId.value(id, nullptr); }
    template <class T> T *get(int id) const { return qobject_cast<T *>(m_byId.value(id, nullptr)); }
    const std::vector<QWidget *> &inOrder() const { return m_inOrder; }

    void add(int id, QWidget *w)
    {
        m_inOrder.push_back(w);
        if (id >= 0)
            m_byId.insert(id, w);
    }

private:
    QHash<int, QWidget *> m_byId;
    std::vector<QWidget *> m_inOrder;
};

// The dialog font (family with Liberation fallbacks) and its base units.
QFont DialogFont(const char *face, int points);
// A face asked for by the height of its character cell in pixels (not its
// em), as the platform's logical fonts are: the script editors' "Courier New".
QFont CellHeightFont(const char *face, int cellPixels);
struct DialogUnits {
    double baseX; // average character width in px
    double baseY; // character height in px
    QRect toPixels(int x, int y, int cx, int cy) const;
    QSize toPixels(int cx, int cy) const;
};
DialogUnits BaseUnitsOf(const QFont &font);

// Creates the controls of `tmpl` as children of `host`, sizes host to the
// dialog, sets fonts, tab order, mnemonics (label buddies) and accessible
// names. `custom` makes the widget for ControlKind::Custom entries.
using CustomFactory = QWidget *(*)(const ControlTemplate &, QWidget *parent);
DialogControls BuildDialog(QWidget *host, const DialogTemplate &tmpl, CustomFactory custom = nullptr);

// "&Firmware..." -> "Firmware...", "&&" -> "&".
QString StripMnemonic(const QString &text);
