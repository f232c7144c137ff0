# Install-time part of ostrel_install_cross_runtime (OstrelDeploy.cmake):
# copies the plugins, then every DLL that the programs and plugins load and
# that one of SEARCH_DIRS holds, and the DLLs those load, stripped. A DLL
# found in none of them is taken for one of Windows' own.
# Set before including: BIN_DIR, PLUGINS_DIR, PLUGINS, SEARCH_DIRS, OBJDUMP, STRIP.
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BIN_DIR}")

# Windows matches DLL names in any case, and CMake reports them lowercased.
foreach(dir IN LISTS SEARCH_DIRS)
    file(GLOB dlls "${dir}/*.dll")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" key)
        if(NOT DEFINED "candidate_${key}")
            set("candidate_${key}" "${dll}")
        endif()
    endforeach()
endforeach()

file(GLOB queue "${bin}/*.exe")
foreach(plugin IN LISTS PLUGINS)
    get_filename_component(subdir "${plugin}" DIRECTORY)
    file(INSTALL "${PLUGINS_DIR}/${plugin}" DESTINATION "${bin}/${subdir}")
    list(APPEND queue "${bin}/${plugin}")
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")
set(deployed)
while(queue)
    file(GET_RUNTIME_DEPENDENCIES LIBRARIES ${queue}
        RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
    set(queue)
    foreach(dependency IN LISTS resolved unresolved)
        get_filename_component(name "${dependency}" NAME)
        string(TOLOWER "${name}" key)
        # Install scripts run without the project's policies: no IN_LIST.
        list(FIND deployed "${key}" index)
        if(NOT DEFINED "candidate_${key}" OR NOT index EQUAL -1)
            continue()
        endif()
        list(APPEND deployed "${key}")
        set(source "${candidate_${key}}")
        get_filename_component(name "${source}" NAME)
        message(STATUS "Installing: ${bin}/${name}")
        execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${bin}/${name}" "${source}"
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "could not copy ${source} to ${bin}")
        endif()
        list(APPEND queue "${bin}/${name}")
    endforeach()
endwhile()
