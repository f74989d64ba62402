# What `cmake --install` adds beyond the programs: our sample cloud under share/lumenfold/
# (the window falls back to it, model/data_files.h), the AppStream metainfo, and a CMake
# package so that another project can find_package(Lumenfold) and link the numeric
# libraries (Lumenfold::model, expr, io, levelset2d, levelset3d); `--target package`
# makes a .deb with CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${CMAKE_BINARY_DIR}/run/dinosaur.pts DESTINATION ${CMAKE_INSTALL_DATADIR}/lumenfold)
install(FILES ${PROJECT_SOURCE_DIR}/res/lumenfold.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME io.github.lumenfold.Lumenfold.metainfo.xml)

set(LUMENFOLD_PACKAGE_LIBS lumenfold_model lumenfold_expr lumenfold_io lumenfold_levelset2d lumenfold_levelset3d)
foreach(lib ${LUMENFOLD_PACKAGE_LIBS})
  string(REPLACE "lumenfold_" "" short ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${short})
endforeach()
install(TARGETS ${LUMENFOLD_PACKAGE_LIBS} EXPORT LumenfoldTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The headers keep their layer folders: #include "levelset3d/interpolation3d_steps.h".
foreach(layer model expr io levelset2d levelset3d)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer} DESTINATION include/lumenfold
          FILES_MATCHING PATTERN "*.h")
endforeach()
# A sanitized or fuzz-instrumented build installs libraries that need those runtimes.
if(LUMENFOLD_SANITIZE)
  set_property(TARGET lumenfold_model APPEND PROPERTY INTERFACE_LINK_OPTIONS
               $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()
if(LUMENFOLD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set_property(TARGET lumenfold_model APPEND PROPERTY INTERFACE_LINK_OPTIONS $<INSTALL_INTERFACE:-fsanitize=fuzzer-no-link>)
endif()
set(LUMENFOLD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumenfold)
install(EXPORT LumenfoldTargets NAMESPACE Lumenfold:: DESTINATION ${LUMENFOLD_CMAKE_DIR})
set(LUMENFOLD_CONFIG_OPENMP ${OpenMP_CXX_FOUND})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumenfoldConfig.cmake.in
  ${CMAKE_BINARY_DIR}/LumenfoldConfig.cmake INSTALL_DESTINATION ${LUMENFOLD_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/LumenfoldConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/LumenfoldConfig.cmake ${CMAKE_BINARY_DIR}/LumenfoldConfigVersion.cmake
        DESTINATION ${LUMENFOLD_CMAKE_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenfold)
set(CPACK_PACKAGE_VENDOR "Lumenfold")
set(CPACK_PACKAGE_CONTACT "Lumenfold developers <lumenfold@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level-set workbench for grids and point clouds")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
