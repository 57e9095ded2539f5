// The program's name, version and version strings, kept in one place and carried as the
// application's metadata.
#pragma once

#include "parrotix_version.h"

namespace parrotix::app_info {

constexpr char kApplicationName[] = "Parrotix";
constexpr char kVersion[] = PARROTIX_VERSION;

struct VersionString {
    const char* key;
    const char* value;
};

// Language U.S. English, Unicode code page.
constexpr char kTranslation[] = "040904B0";

constexpr VersionString kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "Parrotix MFC Application"},
    {"FileVersion", PARROTIX_VERSION_COMMAS},
    {"InternalName", "Parrotix"},
    {"LegalCopyright", ""},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Parrotix.EXE"},
    {"ProductName", "Parrotix Application"},
    {"ProductVersion", PARROTIX_VERSION_COMMAS},
};

// Sets the application's name and version, and each version string as a property of the
// application object.
void ApplyApplicationMetadata();

} // namespace parrotix::app_info
