# Compiles each source syntax-only for the Windows target and stands an empty
# file in for every object, library and program. CMake's own compiler checks
# keep the real rules.
if(NOT PROJECT_NAME STREQUAL "OstrelFinder")
    return()
endif()
set(CMAKE_CXX_COMPILE_OBJECT
    "<CMAKE_CXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only <SOURCE>"
    "<CMAKE_COMMAND> -E touch <OBJECT>")
set(CMAKE_CXX_CREATE_STATIC_LIBRARY "<CMAKE_COMMAND> -E touch <TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")

# This machine's Qt is built for Linux: its targets would add the Linux C
# headers and the Linux platform definitions to every compile, and Windows
# links a shared library through an import library, which it has none of.
function(ostrel_adapt_host_qt)
    # A folder that looks Qt up itself (the tests, for Qt Test) holds its own.
    set(imported)
    set(directories ${CMAKE_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        get_property(targets DIRECTORY ${directory} PROPERTY IMPORTED_TARGETS)
        get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        list(APPEND imported ${targets})
        list(APPEND directories ${subdirectories})
    endwhile()
    foreach(target IN LISTS imported)
        get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(includes)
            list(REMOVE_ITEM includes /usr/include)
            list(TRANSFORM includes REPLACE "/mkspecs/linux-g\\+\\+$" "/mkspecs/win32-g++")
            set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${includes}")
        endif()
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
            foreach(configuration IN LISTS configurations)
                # Any file will do, as nothing is linked.
                get_target_property(location ${target} IMPORTED_LOCATION_${configuration})
                set_target_properties(${target} PROPERTIES
                    IMPORTED_IMPLIB_${configuration} "${location}")
            endforeach()
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ostrel_adapt_host_qt)
