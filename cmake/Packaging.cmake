# What every install carries beside the programs (the licence as a Debian copyright file, the
# changelog), how the programs are installed, and the Debian package CPack makes of an install.

# The changelog's newest entry is the one place of the release's date and maintainer: the
# package, the AppStream data and the manual pages take them from it, so that the same sources
# make the same files on any day. The project has no public home yet: the maintainer's address
# is at a reserved domain that can never be a real one.
set(PARROTIX_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PARROTIX_CHANGELOG})
file(STRINGS ${PARROTIX_CHANGELOG} changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_head MATCHES "^parrotix \\(${version_pattern}\\) ")
    message(FATAL_ERROR "${PARROTIX_CHANGELOG}: the newest entry is not of ${PROJECT_VERSION}")
endif()
file(STRINGS ${PARROTIX_CHANGELOG} changelog_trailers REGEX "^ -- ")
list(GET changelog_trailers 0 changelog_trailer)
if(NOT changelog_trailer MATCHES "^ -- (.+)  (.+)$")
    message(FATAL_ERROR "${PARROTIX_CHANGELOG}: no \" -- NAME <ADDRESS>  DATE\" line")
endif()
set(PARROTIX_MAINTAINER "${CMAKE_MATCH_1}")
execute_process(COMMAND date -u -d "${CMAKE_MATCH_2}" "+%F %s"
                OUTPUT_VARIABLE release OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(release)
list(GET release 0 PARROTIX_RELEASE_DATE)
list(GET release 1 PARROTIX_RELEASE_EPOCH)
set(PARROTIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/parrotix)

# The licence in the machine-readable copyright format: each line indented, blank lines as ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
# Written only when it changes, so that configuring again remakes nothing.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Parrotix

Files: *
Copyright: 2026 The Parrotix developers
License: Expat
 @licence@
" @ONLY)

# Compressed without a time stamp, so that the same sources give the same bytes.
function(parrotix_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()
parrotix_gzip(${PARROTIX_CHANGELOG} ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_target(parrotix_doc ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${PARROTIX_DOC_DIR})

# Installs a program. Stripped (cmake --install --strip, and so in the package), it also loses
# the sections a Debian package's programs lose: .comment and .note, the tools' version notes.
function(parrotix_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                    --remove-section=.note
                                    \"${installed}/$<TARGET_FILE_NAME:${target}>\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endfunction()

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
# The files in the package, and the package's own archives, carry the changelog's date
# unless SOURCE_DATE_EPOCH names another; cpack reads it when it packs.
set(CPACK_PARROTIX_SOURCE_DATE_EPOCH ${PARROTIX_RELEASE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake)
# The staged tree's modes are set before it is packed, whatever the umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CPackStagedTree.cmake)
include(CPack)
