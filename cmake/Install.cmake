# Installation: headers, the two libraries, a CMake package and a pkg-config file; with
# the local table service, its library TableStoreLocal and kora/local/ too, as the
# package's component Local with a pkg-config file of its own.
include(CMakePackageConfigHelpers)

# The installed libraries find each other in their own folder, in whatever prefix they are
# installed: a program that finds libLumoTableStore also gets the KoraPlatform it needs.
if(APPLE)
  set(LTS_LIBRARY_RPATH "@loader_path")
else()
  set(LTS_LIBRARY_RPATH "$ORIGIN")
endif()
set_target_properties(KoraPlatform LumoTableStore PROPERTIES INSTALL_RPATH "${LTS_LIBRARY_RPATH}")
if(TARGET TableStoreLocalShared)
  set_target_properties(TableStoreLocalShared PROPERTIES INSTALL_RPATH "${LTS_LIBRARY_RPATH}")
endif()

install(TARGETS KoraPlatform LumoTableStore
  EXPORT LumoTableStoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kora ${PROJECT_SOURCE_DIR}/host/include/kora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/generated/include/kora/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kora)
if(TARGET TableStoreLocalShared)
  install(TARGETS TableStoreLocalShared
    EXPORT LumoTableStoreLocalTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/server/include/kora/local
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kora)
  install(EXPORT LumoTableStoreLocalTargets
    NAMESPACE LumoTableStore::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LumoTableStore)
endif()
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

# The pkg-config file finds the prefix relative to its own place, so that it holds in
# whatever prefix `cmake --install --prefix` is given. Its Libs give the program a run path
# to the libraries, so that it starts from a prefix outside the loader's search path.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LTS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(LTS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _lts_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _lts_pc_up "${_lts_pc_up}")
  set(LTS_PC_PREFIX "\${pcfiledir}/${_lts_pc_up}")
  set(LTS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(LTS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(LTS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/LumoTableStore.pc.in
  ${PROJECT_BINARY_DIR}/LumoTableStore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/LumoTableStore.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET TableStoreLocalShared)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/LumoTableStoreLocal.pc.in
    ${PROJECT_BINARY_DIR}/LumoTableStoreLocal.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/LumoTableStoreLocal.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
