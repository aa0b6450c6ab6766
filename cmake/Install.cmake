# Installation: the shared library with its SONAME, the public headers of
# include/quorvane/ and the engine headers they include (their closure, found
# by the compiler at build time), a pkg-config file and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(GLOB QV_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/quorvane/*.h)
set(QV_HEADER_DEPS ${CMAKE_BINARY_DIR}/public-headers.d)
# Rerun on every build: an engine header may have changed what it includes.
add_custom_target(qv_public_headers ALL
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -MM -MT public -MF ${QV_HEADER_DEPS}
    -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/Render
    -x c++ ${CMAKE_SOURCE_DIR}/cmake/public-headers.cpp
  BYPRODUCTS ${QV_HEADER_DEPS}
  COMMENT "Listing the headers the public headers include")

install(TARGETS quorvane EXPORT QuorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qv_render_child RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvane)
install(FILES ${QV_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)
install(CODE "set(QV_HEADER_DEPS \"${QV_HEADER_DEPS}\")
  set(QV_ENGINE_ROOT \"${CMAKE_SOURCE_DIR}/Render\")
  set(QV_HEADER_DEST \"${CMAKE_INSTALL_INCLUDEDIR}/quorvane\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallEngineHeaders.cmake)

# pkg-config: paths relative to the .pc file, so any --prefix works.
file(RELATIVE_PATH QV_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/quorvane.pc.in ${CMAKE_BINARY_DIR}/quorvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT QuorvaneTargets NAMESPACE Quorvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuorvaneConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuorvaneConfig.cmake ${CMAKE_BINARY_DIR}/QuorvaneConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
