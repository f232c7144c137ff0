# Checks the deploy-script arguments chosen for each Qt version against the
# way that version's generator parses them, so that a call one Qt rejects at
# configure time cannot come back. Only Qt 6.4 is installed here; its real
# generator is also called by every configure of the project.
# cmake -DSOURCE_DIR=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)
include(${SOURCE_DIR}/cmake/OstrelDeploy.cmake)

# The options of Qt's generator: 6.3 and 6.4 stop on any argument but these;
# 6.5 adds OUTPUT_SCRIPT, NO_TRANSLATIONS and NO_COMPILER_RUNTIME and only
# warns about FILENAME_VARIABLE.
function(check_accepted qt_version arguments)
    if(qt_version VERSION_LESS 6.5)
        set(options NO_UNSUPPORTED_PLATFORM_ERROR)
        set(single TARGET FILENAME_VARIABLE)
        set(script_keyword FILENAME_VARIABLE)
    else()
        set(options NO_UNSUPPORTED_PLATFORM_ERROR NO_TRANSLATIONS NO_COMPILER_RUNTIME)
        set(single TARGET OUTPUT_SCRIPT FILENAME_VARIABLE)
        set(script_keyword OUTPUT_SCRIPT)
    endif()
    cmake_parse_arguments(arg "${options}" "${single}" "" TARGET app ${arguments})
    if(arg_UNPARSED_ARGUMENTS)
        fail("Qt ${qt_version} rejects '${arg_UNPARSED_ARGUMENTS}' in '${arguments}'")
    endif()
    if(NOT arg_${script_keyword} STREQUAL "script")
        fail("Qt ${qt_version} names its script through ${script_keyword}: '${arguments}'")
    endif()
    # Linux and cross builds configure the call too, which would stop without it.
    if(NOT arg_NO_UNSUPPORTED_PLATFORM_ERROR)
        fail("Qt ${qt_version} call lacks NO_UNSUPPORTED_PLATFORM_ERROR: '${arguments}'")
    endif()
    if(qt_version VERSION_GREATER_EQUAL 6.5 AND NOT arg_NO_TRANSLATIONS)
        fail("Qt ${qt_version} would ship Qt's translations, which the finder never loads")
    endif()
endfunction()

# Before 6.3 there is no generator and windeployqt does the work.
ostrel_deploy_arguments(6.2.4 script arguments)
if(arguments)
    fail("Qt 6.2 has no deploy-script generator, yet got '${arguments}'")
endif()
# 6.10 sorts before 6.5 as text.
foreach(qt_version 6.3.0 6.4.2 6.4.3 6.5.0 6.5.3 6.8.1 6.10.0)
    ostrel_deploy_arguments(${qt_version} script arguments)
    check_accepted(${qt_version} "${arguments}")
endforeach()
message(STATUS "deploy arguments fit Qt 6.2 to 6.10")
