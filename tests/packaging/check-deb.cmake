# Builds the Debian package with CPack and checks that it holds the installed
# tree, depends on what the window needs to start, and passes lintian where it
# is installed, as a distribution's packager would try it.
# cmake -DBUILD_DIR=... -DOUTPUT_DIR=... -DAPP_ID=... -DWITH_ISAL=0|1 -P this
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${OUTPUT_DIR})
run_checked(cpack -G DEB -B ${OUTPUT_DIR} --config ${BUILD_DIR}/CPackConfig.cmake OUTPUT ignored)
file(GLOB package ${OUTPUT_DIR}/*.deb)
list(LENGTH package packages)
if(NOT packages EQUAL 1)
    fail("expected one .deb in ${OUTPUT_DIR}, found '${package}'")
endif()

run_checked(dpkg-deb --field ${package} Depends OUTPUT depends)
# Debian's Qt only recommends its platform plugins; without them the window
# does not start on a system that skips recommendations. The PNG codec needs
# libdeflate, and ISA-L where it was built with it; the capture and the
# global keys libxcb, the portal's capture D-Bus and "--round" Qt's network.
set(needs qt6-qpa-plugins libqt6widgets6 libqt6dbus6 libqt6network6 libdeflate0 libxcb1
    libxcb-shm0)
if(WITH_ISAL)
    list(APPEND needs libisal2)
endif()
foreach(needed ${needs})
    if(NOT depends MATCHES "(^|, )${needed}( |,|\n|$)")
        fail("the package does not depend on ${needed}: ${depends}")
    endif()
endforeach()

run_checked(dpkg-deb --contents ${package} OUTPUT contents)
foreach(path
        usr/bin/ostrel-finder usr/bin/ostrel-detect
        usr/share/applications/${APP_ID}.desktop
        usr/share/metainfo/${APP_ID}.metainfo.xml
        usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg
        usr/share/man/man1/ostrel-detect.1.gz
        usr/share/man/man1/ostrel-finder.1.gz
        usr/share/doc/ostrel-finder/copyright
        usr/share/doc/ostrel-finder/changelog.gz)
    string(REPLACE "." "\\." pattern "${path}")
    if(NOT contents MATCHES " \\./${pattern}\n")
        fail("the package lacks /${path}")
    endif()
endforeach()

find_program(lintian lintian)
if(lintian)
    # Lintian warns on standard error when run as root, as the test command is.
    run_checked(${lintian} --fail-on error,warning --no-tag-display-limit ${package}
        OUTPUT tags ERROR ignored)
    message(STATUS "lintian: no error or warning${tags}")
else()
    message(STATUS "lintian not installed: the package was not linted")
endif()
file(SIZE ${package} bytes)
message(STATUS "${package}: ${bytes} bytes")
