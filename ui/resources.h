// The program's resources, as data the dialogs are built from: the dialog templates (ids,
// kinds, texts, positions and sizes in dialog units, and styles), the menus, the icons and
// the help, the last three looked up by number.
#pragma once

#include <span>

namespace parrotix {

// Resource numbers.
constexpr int kIconMain = 128; // the icon
constexpr int kMenuMain = 129;
constexpr int kDialogMain = 102;
constexpr int kDialogAbout = 130;
constexpr int kHelpNotInstalled = 131; // what F1 shows in both dialogs

// Command and control numbers.
constexpr int kIdStatic = -1;
constexpr int kIdOk = 1;
constexpr int kIdInput = 1000;
constexpr int kIdReadFromFile = 1001;
constexpr int kIdProcess = 1002;
constexpr int kIdStatus = 1003;
constexpr int kIdGenerateNew = 1004;
constexpr int kIdClear = 1005;
constexpr int kIdSaveAndExit = 1006;
constexpr int kIdExitWithoutSave = 1010;
constexpr int kIdSaveNow = 1011;
constexpr int kIdStatement = 1012;
constexpr int kIdParagraph = 1015;
constexpr int kIdClearMemory = 1017;
constexpr int kIdAbout = 32771;

// An edit control is always the multi-line input field that takes Enter as a line break and
// scrolls down as text is added; a radio button always checks itself when clicked and clears
// the others of its group.
enum class ControlKind { Label, Edit, PushButton, DefPushButton, RadioButton, Icon };

// Style bits of a control.
constexpr unsigned kTabStop = 1u << 0;
constexpr unsigned kGroup = 1u << 1;  // begins a group, which runs to the next control with it
constexpr unsigned kBorder = 1u << 2; // an edit control's frame

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text; // for an icon, the number of the icon resource in decimal
    int x, y, cx, cy;
    unsigned style;
};

// Window style bits of a dialog.
constexpr unsigned kMinimizeBox = 1u << 0;
constexpr unsigned kAppWindow = 1u << 1; // its own entry in the task bar

struct DialogTemplate {
    int id;
    const char* caption;
    unsigned windowStyle;
    int cx, cy;
    int fontPoints;
    const char* fontFamily;
    int menu; // 0 for none
    int help; // what F1 shows; 0 for nothing
    std::span<const ControlTemplate> controls;
};

// An item with command 0 is a separator.
struct MenuItemTemplate {
    int command;
    const char* text;
    const char* prompt; // kept with the command; the dialog shows no prompt line
};

struct PopupTemplate {
    const char* text;
    std::span<const MenuItemTemplate> items;
};

struct MenuTemplate {
    int id;
    std::span<const PopupTemplate> popups;
};

// One size of an icon.
struct IconImage {
    int size;         // pixels across and down
    const char* file; // in the program's Qt resources
};

struct IconTemplate {
    int id;
    std::span<const IconImage> images;
};

// No help file is installed, so a message box stands in for the help engine.
struct HelpTemplate {
    int id;
    const char* caption;
    const char* text;
};

const DialogTemplate& MainDialogTemplate();
const DialogTemplate& AboutBoxTemplate();
// Null for a number that has no resource of the kind.
const MenuTemplate* FindMenu(int id);
const IconTemplate* FindIcon(int id);
const HelpTemplate* FindHelp(int id);

// The controls the busy state switches, in the order they are switched.
constexpr int kCommandControls[] = {
    kIdInput,           kIdProcess, kIdClear,     kIdReadFromFile, kIdGenerateNew, kIdSaveAndExit,
    kIdExitWithoutSave, kIdSaveNow, kIdStatement, kIdParagraph,    kIdClearMemory};

} // namespace parrotix
