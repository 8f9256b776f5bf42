# Windows resources of a program or module: the version information that
# GetAppVersion reads back, and for the programs the icon and the manifest.
#
#   folidex_windows_resources(TARGET DESCRIPTION text [PROGRAM]
#                             [FILE_VERSION a.b.c.d] [PRODUCT_VERSION a.b.c.d])
#
# Both versions default to the project's version. Does nothing elsewhere.
set(FOLIDEX_WINDOWS_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/windows")

function(folidex_windows_resources target)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(ARG "PROGRAM" "DESCRIPTION;FILE_VERSION;PRODUCT_VERSION" "" ${ARGN})
    foreach(kind FILE PRODUCT)
        set(version "${ARG_${kind}_VERSION}")
        if(NOT version)
            set(version "${PROJECT_VERSION}")
        endif()
        # Four numbers, missing ones 0.
        string(REPLACE "." ";" parts "${version}")
        list(LENGTH parts count)
        while(count LESS 4)
            list(APPEND parts 0)
            math(EXPR count "${count} + 1")
        endwhile()
        list(JOIN parts "," RC_${kind}_VERSION_NUMBERS)
        list(JOIN parts "." RC_${kind}_VERSION)
    endforeach()
    set(RC_DESCRIPTION "${ARG_DESCRIPTION}")
    set(RC_INTERNAL_NAME "${target}")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(RC_FILE_TYPE VFT_APP)
        set(RC_ORIGINAL_NAME "${target}.exe")
    else()
        set(RC_FILE_TYPE VFT_DLL)
        get_target_property(output_name ${target} OUTPUT_NAME)
        if(NOT output_name)
            set(output_name ${target})
        endif()
        set(RC_ORIGINAL_NAME "${output_name}.dll")
    endif()
    set(RC_PROGRAM_RESOURCES "")
    if(ARG_PROGRAM)
        set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
        set(RC_MANIFEST_NAME "Vorteka.Folidex.${target}")
        configure_file("${FOLIDEX_WINDOWS_RESOURCE_DIR}/program.manifest.in" "${manifest}" @ONLY)
        # Qt gives its windows the icon named IDI_ICON1; the shell shows the
        # first icon of the file.
        string(CONCAT RC_PROGRAM_RESOURCES
            "IDI_ICON1 ICON \"${CMAKE_SOURCE_DIR}/app/icons/folidex.ico\"\n"
            "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"\n")
    endif()
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
    configure_file("${FOLIDEX_WINDOWS_RESOURCE_DIR}/version.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
endfunction()
