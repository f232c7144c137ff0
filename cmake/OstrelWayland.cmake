# Clients of Wayland protocols that Qt 6.4 does not speak, each protocol's
# code written by wayland-scanner from its XML once, into a library of its
# own that the rooms and tests speaking it link.
#
# OSTREL_WAYLAND is true where the build has the client library and the
# scanner (Linux with libwayland-dev); elsewhere the rooms build their
# backends that say they cannot.

set(OSTREL_WAYLAND OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET GLOBAL wayland-client)
    pkg_check_modules(WAYLAND_SCANNER wayland-scanner)
    if(TARGET PkgConfig::WAYLAND_CLIENT AND WAYLAND_SCANNER_FOUND)
        pkg_get_variable(OSTREL_WAYLAND_SCANNER wayland-scanner wayland_scanner)
        set(OSTREL_WAYLAND ON)
    endif()
endif()

# ostrel_wayland_protocol(TARGET XML FOLDER)
# Makes TARGET, a static library of the client code of the protocol in XML,
# whose header its users include as "FOLDER/NAME-client-protocol.h" (FOLDER
# may be empty), FOLDER under the build tree of the calling directory.
function(ostrel_wayland_protocol target xml folder)
    get_filename_component(name ${xml} NAME_WE)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/generated)
    set(out ${include})
    if(folder)
        set(out ${include}/${folder})
    endif()
    set(header ${out}/${name}-client-protocol.h)
    set(code ${out}/${name}-protocol.c)
    add_custom_command(
        OUTPUT ${header} ${code}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${OSTREL_WAYLAND_SCANNER} client-header ${xml} ${header}
        COMMAND ${OSTREL_WAYLAND_SCANNER} private-code ${xml} ${code}
        DEPENDS ${xml}
        VERBATIM)
    add_library(${target} STATIC ${header} ${code})
    target_include_directories(${target} PUBLIC ${include})
    target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT PRIVATE ostrel_warnings)
endfunction()
