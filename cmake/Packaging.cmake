# What every install carries beside the programs (the licence as a Debian copyright file, a
# changelog), and the Debian package CPack makes of an install.

# The project has no public home yet: a reserved domain that can never be a real address.
set(PARROTIX_MAINTAINER "Parrotix developers <parrotix@parrotix.invalid>")
set(PARROTIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/parrotix)

# The licence in the machine-readable copyright format: each line indented, blank lines as ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Parrotix

Files: *
Copyright: 2026 The Parrotix developers
License: Expat
 ${licence}
")

string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/doc/changelog
"parrotix (${PROJECT_VERSION}) unstable; urgency=medium

  * The dialog and parrotix-cli, installable, in the menu with their icon,
    documented and packaged.

 -- ${PARROTIX_MAINTAINER}  ${changelog_date}
")

# Compressed without a time stamp, so that the same sources give the same bytes.
function(parrotix_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()
parrotix_gzip(${PROJECT_BINARY_DIR}/doc/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_target(parrotix_doc ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${PARROTIX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parrotix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PARROTIX_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "learns how words follow one another and makes up sentences")
# CPack writes the summary as the synopsis line and this below it.
set(CPACK_PACKAGE_DESCRIPTION
"Parrotix reads English text, typed, pasted or from a file, and learns which
words begin sentences, which word follows which, and which words end them.
From what it learned it makes up new statements and paragraphs in the same
manner. What it learns is kept in one memory file in the user's data folder.
.
The package holds the desktop program parrotix, a small dialog, and
parrotix-cli, which learns into, generates from and counts the same memory
file for scripts.")
include(CPack)
