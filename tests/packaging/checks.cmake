# Helpers for the packaging checks, which run as CMake scripts.

function(fail text)
    message(FATAL_ERROR "${text}")
endfunction()

# run_checked(command... [OUTPUT var] [ERROR var]): runs the command and fails
# with its output when it does not succeed.
function(run_checked)
    cmake_parse_arguments(arg "" "OUTPUT;ERROR" "" ${ARGN})
    execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        string(JOIN " " command ${arg_UNPARSED_ARGUMENTS})
        fail("'${command}' failed (${result}):\n${output}${error}")
    endif()
    if(arg_OUTPUT)
        set(${arg_OUTPUT} "${output}" PARENT_SCOPE)
    elseif(NOT arg_ERROR)
        message("${output}")
    endif()
    if(arg_ERROR)
        set(${arg_ERROR} "${error}" PARENT_SCOPE)
    endif()
endfunction()
