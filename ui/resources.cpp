/*
 * Holds the program's dialogs, menus, icons and help entries as constant tables and hands them
 * out. The tables refer to one another by id: a dialog names its menu and its help entry, which
 * FindMenu and FindHelp look up. Dialog templates are returned by reference, the rest by pointer,
 * null for an unknown id. Nothing here changes at run time, so what is returned stays valid for
 * the whole run.
 */
#include "resources.h"

#include "app_info.h"
#include "parrotix_version.h"

#include <algorithm>

namespace parrotix {

namespace {

// The numbers are left, top, width and height, in the same units as the dialog's cx and cy. The
// right edge is at 312, as in 7 + 305 for the input and 246 + 66 for Read from File, which leaves
// a margin of 7 in the width of 319. Statement has kGroup and Paragraph follows without it; the
// dialog's data exchange lists the two in this same order.
constexpr ControlTemplate kMainControls[] = {
    {kIdStatic, ControlKind::Label, "&Enter Input:", 7, 7, 38, 8, kGroup},
    {kIdInput, ControlKind::Edit, "", 7, 18, 305, 93, kBorder | kTabStop},
    {kIdProcess, ControlKind::PushButton, "&Process", 7, 114, 50, 14, kTabStop},
    {kIdClear, ControlKind::PushButton, "&Clear", 126, 114, 50, 14, kTabStop},
    {kIdReadFromFile, ControlKind::PushButton, "&Read from File", 246, 114, 66, 14, kTabStop},
    {kIdStatic, ControlKind::Label, "Status:", 7, 133, 23, 8, kGroup},
    {kIdStatus, ControlKind::Label, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
     36, 133, 276, 8, kGroup},
    {kIdGenerateNew, ControlKind::PushButton, "&Generate New...", 7, 145, 70, 14, kTabStop},
    {kIdStatement, ControlKind::RadioButton, "Statement", 91, 149, 48, 10, kGroup},
    {kIdParagraph, ControlKind::RadioButton, "Paragraph", 147, 149, 49, 10, 0},
    {kIdSaveNow, ControlKind::PushButton, "&Save now", 119, 170, 50, 14, kTabStop},
    {kIdExitWithoutSave, ControlKind::PushButton, "Exit without Save", 173, 170, 67, 14, kTabStop},
    {kIdSaveAndExit, ControlKind::PushButton, "Save and E&xit", 245, 170, 67, 14, kTabStop},
    {kIdClearMemory, ControlKind::PushButton, "Clear Memory", 7, 170, 70, 14, kTabStop},
};

// The version macro must expand to a string literal, because the caption is joined from adjacent
// literals.
constexpr DialogTemplate kMainDialog = {
    .id = kDialogMain,
    .caption = "Parrotix v" PARROTIX_VERSION_SHORT,
    .windowStyle = kMinimizeBox | kAppWindow,
    .cx = 319,
    .cy = 191,
    .fontPoints = 8,
    .fontFamily = "sans-serif",
    .menu = kMenuMain,
    .help = kHelpNotInstalled,
    .controls = kMainControls,
};

constexpr ControlTemplate kAboutControls[] = {
    {kIdOk, ControlKind::DefPushButton, "OK", 129, 47, 50, 14, kTabStop | kGroup},
    {kIdStatic, ControlKind::Icon, "128", 7, 7, 21, 20, 0},
    {kIdStatic, ControlKind::Label, "Parrotix v" PARROTIX_VERSION_SHORT, 53, 7, 49, 8, 0},
    // The two credit lines run to the right margin: 72 and 91 units would cut these names off.
    {kIdStatic, ControlKind::Label, "Written by the Parrotix developers", 53, 17, 126, 8, 0},
    {kIdStatic, ControlKind::Label, "Special thanks to everyone who tried it", 53, 33, 126, 8, 0},
};

constexpr DialogTemplate kAboutBox = {
    .id = kDialogAbout,
    .caption = "About Parrotix",
    .windowStyle = 0,
    .cx = 186,
    .cy = 68,
    .fontPoints = 8,
    .fontFamily = "sans-serif",
    .menu = 0,
    .help = kHelpNotInstalled,
    .controls = kAboutControls,
};

// The ids are those of the main dialog's buttons, and the dialog connects button and menu item to
// the same handler. The row with id 0 has null texts, so check for it before reading them as
// strings.
constexpr MenuItemTemplate kFileMenu[] = {
    {kIdSaveNow, "Save Now", "Save the current contents of memory to disk."},
    {kIdClearMemory, "Clear Memory", "Clear the contents of the program's memory."},
    {0, nullptr, nullptr},
    {kIdExitWithoutSave, "Exit without Save", "Close Parrotix without writing changes to disk."},
    {kIdSaveAndExit, "Save and Exit", "Update the memory file and close Parrotix"},
};

constexpr MenuItemTemplate kHelpMenu[] = {
    {kIdAbout, "About Parrotix", "Displays information about the Parrotix program."},
};

constexpr PopupTemplate kMainMenuPopups[] = {
    {"&File", kFileMenu},
    {"&Help", kHelpMenu},
};

constexpr MenuTemplate kMenus[] = {
    {kMenuMain, kMainMenuPopups},
};

// Paths starting with ":/" name files built into the program through Qt's resource system, so they
// must match the names given there.
constexpr IconImage kMainIconImages[] = {
    {32, ":/parrotix/icons/parrotix-32.xpm"},
    {16, ":/parrotix/icons/parrotix-16.xpm"},
};

constexpr IconTemplate kIcons[] = {
    {kIconMain, kMainIconImages},
};

constexpr HelpTemplate kHelp[] = {
    {kHelpNotInstalled, app_info::kApplicationName, "No help file is installed."},
};

// Returns the first row with this id, so a duplicate further down would not be found. The pointer
// leads into the table itself.
template <typename Resource> const Resource* FindById(std::span<const Resource> table, int id) {
    const auto found = std::ranges::find(table, id, &Resource::id);
    return found == table.end() ? nullptr : &*found;
}

} // namespace

const DialogTemplate& MainDialogTemplate() {
    return kMainDialog;
}
const DialogTemplate& AboutBoxTemplate() {
    return kAboutBox;
}
const MenuTemplate* FindMenu(int id) {
    // The type is spelled out because it cannot be deduced through the conversion from array to
    // span.
    return FindById<MenuTemplate>(kMenus, id);
}
const IconTemplate* FindIcon(int id) {
    return FindById<IconTemplate>(kIcons, id);
}
const HelpTemplate* FindHelp(int id) {
    return FindById<HelpTemplate>(kHelp, id);
}

} // namespace parrotix
