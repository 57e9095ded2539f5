# Read by cpack before it packs: without SOURCE_DATE_EPOCH from the caller, the package takes
# the changelog's date for its files and archives, so that packing again later gives the same
# bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PARROTIX_SOURCE_DATE_EPOCH}")
endif()
