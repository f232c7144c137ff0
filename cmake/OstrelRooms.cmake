# Rooms that build alone: each folder under src/ is a library that exports
# only its public headers. Includes still start at src/ ("core/detection.h"),
# but through folders of the build tree that forward to the headers a room
# may see, so an include of a room not linked, of another room's private
# header, or of a room above does not compile.
#
# A forwarder is a one-line header that includes the real one by its full
# path: unlike a link it needs no right to make links on Windows, and unlike
# a copy it never goes stale; the compiler names the real file in its
# messages and the build's dependencies.

set(ostrel_rooms_forwarder ${CMAKE_CURRENT_LIST_DIR}/OstrelRoomHeader.h.in)

# Writes a forwarder in `folder` for each of the headers of `source` named
# after it, and removes the ones of an earlier configure that are no longer
# named.
function(ostrel_room_forwarders folder source)
    file(GLOB_RECURSE stale RELATIVE ${folder} ${folder}/*)
    foreach(header IN LISTS ARGN)
        if(NOT EXISTS ${source}/${header})
            message(FATAL_ERROR "${source}/${header}: no such header to export")
        endif()
        list(REMOVE_ITEM stale ${header})
        set(OSTREL_ROOM_HEADER ${source}/${header})
        configure_file(${ostrel_rooms_forwarder} ${folder}/${header} @ONLY)
    endforeach()
    foreach(file IN LISTS stale)
        file(REMOVE ${folder}/${file})
    endforeach()
endfunction()

# ostrel_room(TARGET ROOM PUBLIC_HEADERS header...)
# Gives TARGET, the library of src/ROOM, two include folders:
# - public, for whoever links it: the PUBLIC_HEADERS (relative to src/ROOM);
# - private, for its own sources: every header of src/ROOM, and nothing of
#   another room but what TARGET links.
# Also makes TARGET_internals, for a test or a bench that checks the room from
# inside: the private folder and what the room's own sources see.
function(ostrel_room target room)
    cmake_parse_arguments(arg "" "" "PUBLIC_HEADERS" ${ARGN})
    set(source ${PROJECT_SOURCE_DIR}/src/${room})
    set(forwarders ${PROJECT_BINARY_DIR}/rooms/${room})
    file(GLOB_RECURSE own RELATIVE ${source} CONFIGURE_DEPENDS ${source}/*.h)
    ostrel_room_forwarders(${forwarders}/public/${room} ${source} ${arg_PUBLIC_HEADERS})
    ostrel_room_forwarders(${forwarders}/private/${room} ${source} ${own})
    target_include_directories(${target}
        PUBLIC $<BUILD_INTERFACE:${forwarders}/public>
        PRIVATE ${forwarders}/private)

    add_library(${target}_internals INTERFACE)
    target_include_directories(${target}_internals INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${target}_internals INTERFACE ${target})
endfunction()
