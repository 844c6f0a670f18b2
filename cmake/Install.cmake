# `make install` (PREFIX=..., DESTDIR=...): the runtime and host libraries, the plugin, the
# host API headers with a pkg-config file, movietool with its manual page and bash completion,
# where Debian's tools put them.
include(GNUInstallDirs)

# movietool finds its libraries beside the installed tree, wherever the prefix is.
set_target_properties(movietool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(hostruntime PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS mediatoolbox hostruntime LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The host looks for the plugin beside the program or in ../lib (Runtime::locatePlugin).
install(TARGETS movieedit LIBRARY DESTINATION lib)
install(TARGETS movietool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY platform/host/include/orva DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The toolbox's C API, which host programs use beside the host API.
install(DIRECTORY platform/quicktime/api DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orva FILES_MATCHING PATTERN "*.h")

# The file names its prefix from where it lies, so that `--prefix` at install time and
# DESTDIR trees give paths that exist.
file(RELATIVE_PATH ORVA_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/orva-host.pc.in ${CMAKE_BINARY_DIR}/orva-host.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orva-host.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page from the help texts themselves.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/movietool.1
                   COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/movietool_manpage.py
                           $<TARGET_FILE:movietool> ${CMAKE_BINARY_DIR}/movietool.1 ${PROJECT_VERSION}
                   DEPENDS movietool ${CMAKE_SOURCE_DIR}/scripts/movietool_manpage.py
                   COMMENT "Writing movietool's manual page")
add_custom_target(movietool_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/movietool.1)
install(FILES ${CMAKE_BINARY_DIR}/movietool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tools/movietool/movietool.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME movietool)
