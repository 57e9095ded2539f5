# Run by cpack once the install is staged and before it packs. The folders the install made
# have the packager's umask (CMake masks even its default directory permissions with it), so
# they are set to 0755 here; install() itself gives files 0644 and programs 0755.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
