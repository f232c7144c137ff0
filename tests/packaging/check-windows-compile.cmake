# Configures the project for Windows with Debian's mingw-w64 cross compiler
# and compiles every source the Windows build compiles, the tests too,
# syntax-only, plus the resource scripts; then installs the portable folder
# without Qt's runtime and checks its layout. It catches POSIX-only headers
# and calls and a wrong Windows source choice, not link errors or behaviour
# on Windows (scripts/windows.sh builds and runs the real thing).
# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DQT6_DIR=... -DGENERATOR=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

# The folder is kept, so a second run compiles only what changed.
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/windows-check/toolchain.cmake
    -DQt6_DIR=${QT6_DIR} -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=ON
    OUTPUT ignored)
run_checked(${CMAKE_COMMAND} --build ${BINARY_DIR})

# Qt's own deployment (the "runtime" part) needs windeployqt, which only a
# Windows Qt has; the rest must sit at the top of the portable folder.
set(portable ${BINARY_DIR}/portable)
file(REMOVE_RECURSE ${portable})
run_checked(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${portable}
    --component Unspecified OUTPUT ignored)
file(GLOB_RECURSE installed RELATIVE ${portable} ${portable}/*)
list(SORT installed)
set(expected GPL-3.0.txt LGPL-3.0.txt LICENSE.txt QT-SOURCE.txt ostrel-detect.exe ostrel-finder.exe)
if(NOT installed STREQUAL expected)
    fail("the portable folder holds '${installed}', expected '${expected}'")
endif()
message(STATUS "Windows sources compile; the portable folder has the expected top level")
