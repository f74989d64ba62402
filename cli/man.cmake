# The man page lumenfold-cli.1, made at build time by help2man from the tool's own --help
# and --version, and installed under share/man/man1. Without help2man there is no page
# (and a note says so).
find_program(LUMENFOLD_HELP2MAN help2man)
if(LUMENFOLD_HELP2MAN)
  include(GNUInstallDirs)
  set(_lumenfold_man ${CMAKE_CURRENT_BINARY_DIR}/lumenfold-cli.1)
  add_custom_command(OUTPUT ${_lumenfold_man}
    COMMAND ${LUMENFOLD_HELP2MAN} --no-info --section=1
            "--name=level-set experiments on grids and point clouds, without a window"
            --output=${_lumenfold_man} $<TARGET_FILE:lumenfold-cli>
    DEPENDS lumenfold-cli
    COMMENT "Making the man page lumenfold-cli.1 from --help")
  add_custom_target(lumenfold_cli_man ALL DEPENDS ${_lumenfold_man})
  install(FILES ${_lumenfold_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man page for lumenfold-cli")
endif()
