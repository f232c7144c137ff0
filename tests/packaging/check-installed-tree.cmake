# Installs the build into a fresh folder and checks what a Linux user or
# packager gets: both programs, every icon size, a launcher entry, AppStream
# metadata and both man pages, each validated by its own tool, and a changelog
# that has the project's version.
# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -DICON_SIZES=a;b -DVERSION=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${PREFIX})
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT ignored)
set(share ${PREFIX}/share)

foreach(program ostrel-finder ostrel-detect)
    run_checked(test -x ${PREFIX}/bin/${program} OUTPUT ignored)
endforeach()
# The installed detector must run from there, not only from the build tree.
run_checked(${PREFIX}/bin/ostrel-detect --version OUTPUT version_text)
if(NOT version_text MATCHES "ostrel-detect ${VERSION}")
    fail("installed ostrel-detect --version says '${version_text}', expected ${VERSION}")
endif()

foreach(size IN LISTS ICON_SIZES)
    set(icon ${share}/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
    if(NOT EXISTS ${icon})
        fail("no ${size}x${size} icon: ${icon}")
    endif()
    # A PNG header: signature, then the IHDR chunk's big-endian width and height.
    file(READ ${icon} header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 0 16 signature)
    string(SUBSTRING "${header}" 32 8 width)
    string(SUBSTRING "${header}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
        fail("${icon} is not a ${size}x${size} PNG (${width}x${height})")
    endif()
endforeach()
if(NOT EXISTS ${share}/icons/hicolor/scalable/apps/${APP_ID}.svg)
    fail("no scalable icon")
endif()

set(desktop_file ${share}/applications/${APP_ID}.desktop)
run_checked(desktop-file-validate ${desktop_file} OUTPUT complaints)
if(NOT complaints STREQUAL "")
    fail("desktop-file-validate: ${complaints}")
endif()
file(STRINGS ${desktop_file} exec REGEX "^Exec=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
if(NOT EXISTS ${PREFIX}/bin/${exec})
    fail("the launcher starts '${exec}', which is not installed in bin")
endif()

# The tree check also finds the launcher and icon the metadata refers to.
run_checked(appstreamcli validate-tree --no-net --strict ${PREFIX})
file(READ ${share}/metainfo/${APP_ID}.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]+)\"" newest "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    fail("the newest release in the metadata is '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()

# Each man page with a word only its own text has.
foreach(page_and_word ostrel-detect:--marked ostrel-finder:--hotkey)
    string(REPLACE ":" ";" page_and_word ${page_and_word})
    list(GET page_and_word 0 program)
    list(GET page_and_word 1 word)
    set(man_page ${share}/man/man1/${program}.1.gz)
    if(NOT EXISTS ${man_page})
        fail("no man page for ${program}")
    endif()
    run_checked(${CMAKE_COMMAND} -E env MANWIDTH=80 man --warnings -E UTF-8 -l ${man_page}
        OUTPUT page ERROR warnings)
    string(FIND "${page}" "${word}" found)
    if(NOT warnings STREQUAL "" OR found EQUAL -1)
        fail("the man page of ${program} does not render cleanly: ${warnings}")
    endif()
endforeach()

set(doc ${share}/doc/ostrel-finder)
run_checked(gzip -dc ${doc}/changelog.gz OUTPUT changelog)
string(REGEX MATCH "^ostrel-finder \\(([^)]+)\\)" newest "${changelog}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    fail("the newest changelog entry is '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()
message(STATUS "installed tree in ${PREFIX} is complete and valid")
