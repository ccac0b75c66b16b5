# Install rules, the CMake package, the pkg-config file and the Debian package.
include(CMakePackageConfigHelpers)

set_target_properties(vorlane_shared PROPERTIES EXPORT_NAME vorlane)
install(TARGETS vorlane_static vorlane_shared
  EXPORT VorlaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/engine/vorlane.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET vorlane)
  install(TARGETS vorlane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Everything the rules here install: scripts/run.sh builds this, so that its build tree installs.
add_custom_target(vorlane_installable)
add_dependencies(vorlane_installable vorlane_static vorlane_shared)
foreach(target IN ITEMS vorlane vorlane_python)
  if(TARGET ${target})
    add_dependencies(vorlane_installable ${target})
  endif()
endforeach()

set(VORLANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vorlane)
install(EXPORT VorlaneTargets NAMESPACE Vorlane:: DESTINATION ${VORLANE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VorlaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VorlaneConfig.cmake
  INSTALL_DESTINATION ${VORLANE_CMAKE_DIR})
# Before 1.0 a minor release may change the record, as the soname says.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VorlaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VorlaneConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VorlaneConfigVersion.cmake
  DESTINATION ${VORLANE_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so the tree can be installed anywhere.
file(RELATIVE_PATH VORLANE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vorlane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorlane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cpack -G DEB in the build directory writes vorlane_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME vorlane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IA-32 and x86-64 disassembler engine, command and Python module")
set(CPACK_PACKAGE_CONTACT "Vorlane developers <vorlane@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(VORLANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORLANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
if(VORLANE_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VORLANE_PYTHON_DEPENDS}")
endif()
include(CPack)
