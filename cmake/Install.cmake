# Installation: headers, the two libraries, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS KoraPlatform LumoTableStore
  EXPORT LumoTableStoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kora ${PROJECT_SOURCE_DIR}/host/include/kora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT LumoTableStoreTargets
  NAMESPACE LumoTableStore::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LumoTableStore)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumoTableStoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumoTableStoreConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LumoTableStore)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumoTableStoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/LumoTableStoreConfig.cmake
  ${PROJECT_BINARY_DIR}/LumoTableStoreConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LumoTableStore)

configure_file(${PROJECT_SOURCE_DIR}/cmake/LumoTableStore.pc.in
  ${PROJECT_BINARY_DIR}/LumoTableStore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/LumoTableStore.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
