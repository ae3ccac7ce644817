# What `cmake --install <build> --prefix P` installs, the CMake and
# pkg-config packages a host builds against, and the Debian package that
# `cpack -G DEB` makes of it (doc/host-guide.md tells a host how to use
# them).
#
#   P/lib/libQuorl{Base,Proj,AFC}20_8.so.<abi>   the three libraries (component Runtime)
#   P/include/quorl/<folder>/<header>.h          the host headers   (component Development)
#   P/lib/cmake/QuorlAFC/, P/lib/pkgconfig/QuorlAFC.pc
#   P/bin/quorl-afc, P/share/man/man1/quorl-afc.1.gz   the tool  (component Tool)
#   P/bin/quorl-afc-serve                            the server quorl-afc serve runs (Tool)
#
# The libraries' SONAME carries QUORL_ABI_VERSION, which goes up whenever a
# host built against the old headers could break: a "+" line of
# library/exports.txt removed or changed, a data member or virtual function
# of an exported class added, removed or reordered (a member added at the end
# of a class only the library constructs excepted), an exception id's
# meaning changed: doc/host-guide.md, "Compatibility".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORL_ABI_VERSION 1)
set(QUORL_LIBRARIES QuorlBase20_8 QuorlProj20_8 QuorlAFC20_8)
set_target_properties(${QUORL_LIBRARIES} PROPERTIES
  VERSION ${QUORL_ABI_VERSION}.0.0
  SOVERSION ${QUORL_ABI_VERSION}
  # Each finds its siblings beside itself, wherever the prefix was copied,
  # and so in the build tree too (all three are in lib/ there): built with
  # that path, a library needs no room kept for the install to rewrite it,
  # which CMake fills with empty entries that the loader reads as the
  # current directory.
  INSTALL_RPATH "$ORIGIN"
  BUILD_WITH_INSTALL_RPATH ON)

# The server finds the libraries relative to itself (the tool has them
# linked in: tools/CMakeLists.txt).
file(RELATIVE_PATH quorl_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(quorl-afc-serve PROPERTIES INSTALL_RPATH "$ORIGIN/${quorl_bin_to_lib}")

set(QUORL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quorl)
set(QUORL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorlAFC)

install(TARGETS ${QUORL_LIBRARIES} EXPORT QuorlAFCTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${QUORL_INCLUDE_DIR})

# The host headers, in their folders: the framework's types, the entry
# functions, the classifiers' public headers and what they include. The
# plug-in's internal/ and the classifiers' inner headers stay out.
file(GLOB quorl_framework_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/framework/*.h)
install(FILES ${quorl_framework_headers} DESTINATION ${QUORL_INCLUDE_DIR}/framework COMPONENT Development)
set(QUORL_HOST_HEADERS
  library/Library.h
  afclassifier/AFTextClassifier.h
  afclassifier/AFClassData.h
  afclassifier/AFVariants.h
  instrclassifier/InstructionClassifier.h
  instrclassifier/InstructionClassifierFactory.h
  instrclassifier/Instruction.h
  instrclassifier/InstructionPhrase.h
  textrep/TextFileRepFactory.h
  textrep/TextIntRep.h)
foreach(header ${QUORL_HOST_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${QUORL_INCLUDE_DIR}/${folder} COMPONENT Development)
endforeach()

# CMake package: find_package(QuorlAFC CONFIG REQUIRED) gives
# QuorlAFC::QuorlAFC20_8 (the plug-in), QuorlAFC::QuorlProj20_8 and
# QuorlAFC::QuorlBase20_8; linking the plug-in brings the other two after it.
install(EXPORT QuorlAFCTargets NAMESPACE QuorlAFC:: DESTINATION ${QUORL_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorlAFCConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/QuorlAFCConfig.cmake INSTALL_DESTINATION ${QUORL_CMAKE_DIR})
# Same major version: the same stored formats and the same host interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/QuorlAFCConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QuorlAFCConfig.cmake ${CMAKE_BINARY_DIR}/packaging/QuorlAFCConfigVersion.cmake
  DESTINATION ${QUORL_CMAKE_DIR} COMPONENT Development)

# pkg-config: `pkg-config --cflags --libs QuorlAFC`. The prefix is found from
# the file's own place, so a copied prefix and the Debian package both work.
file(RELATIVE_PATH quorl_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" quorl_pc_to_prefix "${quorl_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/QuorlAFC.pc.in ${CMAKE_BINARY_DIR}/packaging/QuorlAFC.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QuorlAFC.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

# The tool and its man page (help2man over its --help and each command's).
# quorl-afc-serve is the server that `quorl-afc serve` runs, beside the tool.
install(TARGETS quorl-afc quorl-afc-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
find_program(QUORL_HELP2MAN help2man)
find_program(QUORL_GZIP gzip)
if(QUORL_HELP2MAN AND QUORL_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/quorl-afc.1.gz
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/manpage.sh $<TARGET_FILE:quorl-afc> ${CMAKE_BINARY_DIR}/packaging/quorl-afc.1
    COMMAND ${QUORL_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/quorl-afc.1
    DEPENDS quorl-afc ${CMAKE_CURRENT_LIST_DIR}/manpage.sh
    COMMENT "Writing the man page of quorl-afc")
  add_custom_target(quorl_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/quorl-afc.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/quorl-afc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
else()
  message(WARNING "help2man or gzip not found: no man page for quorl-afc (scripts/setup.sh installs help2man)")
endif()

# quorl-afc serve under systemd: the unit (installed, not enabled) and the
# page it points to (doc/serve.md).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/quorl-afc-serve.service DESTINATION lib/systemd/system
  COMPONENT Tool)
install(FILES ${PROJECT_SOURCE_DIR}/doc/serve.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorl-afc COMPONENT Tool)

# Debian package of the three components above (not the Python package,
# which installs itself): cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME quorl-afc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QuorlAFC20_8")
set(CPACK_PACKAGE_CONTACT "QuorlAFC20_8 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "document classification library (Adaptive Feature and Instruction Classifiers) and its tool")
set(CPACK_PACKAGE_DESCRIPTION "QuorlAFC20_8 classifies text documents: the Adaptive Feature Classifier learns
the repeated byte strings of each class, the Instruction Classifier applies
user-written rules. This package holds the shared libraries, the headers and
CMake/pkg-config files for building hosts, and the command-line tool
quorl-afc.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Runtime Development Tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies from dpkg-shlibdeps (libc6, libstdc++6, libgcc-s1, zlib1g,
# libexpat1); the package's own libraries are found in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
