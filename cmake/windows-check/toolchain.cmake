# Toolchain for the Windows compile check: configures the project for Windows
# with Debian's mingw-w64 cross compiler, against this machine's Qt headers.
# There is no Qt for Windows here, so rules.cmake makes the compile
# syntax-only and nothing is linked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The POSIX thread model, as Qt's MinGW kits use, gives std::thread.
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/rules.cmake)
# So that rules.cmake reaches Qt's targets from the folders below the top too.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)

# Qt and its build tools (moc, rcc) come from this machine.
set(QT_HOST_PATH /usr CACHE PATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
