# The Debian packages, made by CPack from an installation of the build tree:
#   cpack --config <build>/CPackConfig.cmake      (./run package)
# into <build>/packages:
#   libquorinN      the shared library (component lib)
#   libquorin-dev   headers, the CMake package, quorin.pc and the .so link (dev)
#   quorin-tools    the programs with their manual pages (programs)
#   python3-quorin  the Python package for Debian's interpreter (python3)
# Each package's run-time dependencies come from the shared libraries its
# files link (dpkg-shlibdeps); the library's shlibs file gives the others
# theirs on libquorinN.
set(QUORIN_DEB_MAINTAINER "quorin maintainers <maintainers@users.noreply.c-seed-62431d83.example>")
set(QUORIN_DEB_SOURCE quorin)
set(QUORIN_DEB_RELEASE 1)
set(QUORIN_DEB_VERSION ${PROJECT_VERSION}-${QUORIN_DEB_RELEASE})
set(QUORIN_DEB_LIB libquorin${PROJECT_VERSION_MAJOR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUORIN_DEB_SOURCE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quorin maintainers")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev programs)
if(QUORIN_PYTHON_VERSION)
    list(APPEND CPACK_COMPONENTS_ALL python3)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORIN_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORIN_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${QUORIN_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The programs link the library of the lib component, which dpkg-shlibdeps
# finds there (their dependency on it comes from the component's).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/packages/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/lib/usr/${CMAKE_INSTALL_LIBDIR})

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${QUORIN_DEB_LIB})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The library cache is refreshed by dpkg's ldconfig trigger (CPack's own
# maintainer scripts also call ldconfig, which the trigger makes redundant).
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION "client library for a laser tracker controller
The library a measuring application loads to drive one laser tracker
controller and its accessories over a serial port or UDP: it frames the
tracker's binary protocol, runs the link's reader, writer and decoder threads,
exposes the tracker's commands and firmware objects and delivers the
real-time records in order.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquorin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_DEV_DESCRIPTION "client library for a laser tracker controller (development files)
The headers of the quorin library, its CMake package (find_package(quorin))
and its pkg-config file (quorin.pc), for building applications that drive a
laser tracker controller.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME quorin-tools)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS lib)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "field tool, simulator and monitor for a laser tracker controller
The programs of the quorin library: tracker-cli (the field tool: one
subcommand per session, captures and their replay), tracker-sim (a tracker
controller simulator on UDP or a pseudo-terminal), tracker-demo,
tracker-monitor (a live view of the monitoring feed), tracker-example and
tracker-server (one tracker served to HTTP, WebSocket and MQTT clients, with
a web dashboard).")
# The dashboard's scripts come from Debian's packages (served from
# /usr/share/javascript); the shared libraries' packages come from shlibdeps.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libjs-chart.js, libjs-three")

set(CPACK_DEBIAN_PYTHON3_PACKAGE_NAME python3-quorin)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_SECTION python)
if(QUORIN_PYTHON_VERSION)
    # The module is built for one interpreter version (its file name says so).
    string(REPLACE "." ";" v ${QUORIN_PYTHON_VERSION})
    list(GET v 0 major)
    list(GET v 1 minor)
    math(EXPR minor "${minor} + 1")
    set(CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS
        "python3 (>= ${QUORIN_PYTHON_VERSION}), python3 (<< ${major}.${minor}), python3-numpy")
    set(CPACK_DEBIAN_PYTHON3_PACKAGE_SUGGESTS python3-matplotlib)
endif()
set(CPACK_COMPONENT_PYTHON3_DESCRIPTION "Python package for a laser tracker controller
The Python module quorin: the session of the quorin library with snake_case
calls, the real-time records as numpy arrays, the simulator and the plots.
It carries the library inside.")

# The copyright file says who holds the copyright; the tree carries no licence
# statement to quote.
# Every package's copyright and changelog, in its documentation folder.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
    ${PROJECT_BINARY_DIR}/deb/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/deb/changelog.Debian)
foreach(component ${CPACK_COMPONENTS_ALL})
    string(TOUPPER ${component} c)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${c}_PACKAGE_NAME}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
