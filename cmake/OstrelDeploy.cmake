# Bundling the Qt runtime next to the program, for the Windows ZIP.
#
# Qt's deploy-script generator changed its signature: Qt 6.3 and 6.4 take
# FILENAME_VARIABLE and stop on anything else, 6.5 takes OUTPUT_SCRIPT and can
# leave the translations out. Before 6.3 there is no generator at all, and
# windeployqt does the job.

set(ostrel_deploy_dir ${CMAKE_CURRENT_LIST_DIR})

# ostrel_deploy_arguments(<qt-version> <script-variable> <out-var>)
# Sets <out-var> to the arguments, after TARGET, that the generator of that Qt
# version takes to name its script <script-variable>; empty before Qt 6.3.
function(ostrel_deploy_arguments qt_version script_variable out_var)
    if(qt_version VERSION_LESS 6.3)
        set(arguments "")
    elseif(qt_version VERSION_LESS 6.5)
        set(arguments FILENAME_VARIABLE ${script_variable} NO_UNSUPPORTED_PLATFORM_ERROR)
    else()
        set(arguments OUTPUT_SCRIPT ${script_variable} NO_UNSUPPORTED_PLATFORM_ERROR
            NO_TRANSLATIONS)
    endif()
    set(${out_var} "${arguments}" PARENT_SCOPE)
endfunction()

# ostrel_install_cross_runtime()
# For a Windows build made on another system, where Qt has no deploy tool:
# installs the windows platform, the style and the JPEG plugin, and the DLLs
# that they and the installed programs load from Qt, libdeflate and the compiler's
# runtime, stripped.
function(ostrel_install_cross_runtime)
    set(search_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
    if(LIBDEFLATE_LIBRARY)
        get_filename_component(deflate_dir "${LIBDEFLATE_LIBRARY}" DIRECTORY)
        list(APPEND search_dirs "${deflate_dir}/../bin" "${deflate_dir}")
        set(licence "${deflate_dir}/../share/licenses/libdeflate/COPYING")
        if(EXISTS "${licence}")
            install(FILES "${licence}" DESTINATION . RENAME libdeflate-COPYING.txt
                COMPONENT runtime)
        endif()
    endif()
    # libwinpthread-1.dll comes under the mingw-w64 runtime's own terms, which
    # its Debian package lists in full.
    set(OSTREL_WINPTHREAD_LICENSE "/usr/share/doc/mingw-w64-x86-64-dev/copyright"
        CACHE FILEPATH "Licence of the mingw-w64 runtime, shipped with libwinpthread-1.dll")
    if(EXISTS "${OSTREL_WINPTHREAD_LICENSE}")
        install(FILES "${OSTREL_WINPTHREAD_LICENSE}" DESTINATION .
            RENAME libwinpthread-COPYING.txt COMPONENT runtime)
    else()
        message(WARNING "No licence for libwinpthread-1.dll at ${OSTREL_WINPTHREAD_LICENSE}")
    endif()
    foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(dir "${path}" DIRECTORY)
        list(APPEND search_dirs "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES search_dirs)
    set(plugins_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
    set(plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll)
    # A screen.png may really be a JPEG. The plugin holds libjpeg-turbo, whose
    # licence asks for its text to ship with the program.
    if(EXISTS "${plugins_dir}/imageformats/qjpeg.dll")
        list(APPEND plugins imageformats/qjpeg.dll)
        find_path(OSTREL_LIBJPEG_LICENSES LICENSE.md PATH_SUFFIXES share/licenses/libjpeg-turbo)
        if(OSTREL_LIBJPEG_LICENSES)
            install(FILES "${OSTREL_LIBJPEG_LICENSES}/LICENSE.md" DESTINATION .
                RENAME libjpeg-turbo-LICENSE.txt COMPONENT runtime)
            install(FILES "${OSTREL_LIBJPEG_LICENSES}/README.ijg" DESTINATION .
                RENAME libjpeg-turbo-README-ijg.txt COMPONENT runtime)
        else()
            message(WARNING "No licence of libjpeg-turbo found for Qt's JPEG plugin")
        endif()
    endif()
    install(CODE "
        set(BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
        set(PLUGINS_DIR \"${plugins_dir}\")
        set(PLUGINS \"${plugins}\")
        set(SEARCH_DIRS \"${search_dirs}\")
        set(OBJDUMP \"${CMAKE_OBJDUMP}\")
        set(STRIP \"${CMAKE_STRIP}\")
        include(\"${ostrel_deploy_dir}/OstrelCrossRuntime.cmake\")"
        COMPONENT runtime)
endfunction()

# ostrel_install_qt_runtime(<target>)
# Installs Qt's libraries and plugins that <target> needs, in the component
# "runtime". Generates Qt's deploy script on every platform, so a signature mistake stops
# the configure step here too; only Windows and macOS install with it, Linux
# uses the distribution's Qt.
function(ostrel_install_qt_runtime target)
    ostrel_deploy_arguments(${Qt6Core_VERSION} deploy_script arguments)
    if(arguments)
        qt_generate_deploy_app_script(TARGET ${target} ${arguments})
        if(WIN32 AND CMAKE_CROSSCOMPILING)
            ostrel_install_cross_runtime()
        elseif(WIN32 OR APPLE)
            install(SCRIPT ${deploy_script} COMPONENT runtime)
        endif()
    elseif(WIN32)
        find_program(OSTREL_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/bin")
        if(NOT OSTREL_WINDEPLOYQT)
            message(WARNING "windeployqt not found: the install step will not copy Qt's libraries")
            return()
        endif()
        install(CODE "
            execute_process(COMMAND \"${OSTREL_WINDEPLOYQT}\" --no-translations
                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
                RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"windeployqt failed\")
            endif()"
            COMPONENT runtime)
    endif()
endfunction()
