# Keeps the order of the program's folders: a file of one of them may include
# headers of its own folder and of the folders before it in the order, and of
# no other folder of the project (neither a later one nor tests/, tools/,
# resources/ and the like). Every library exports the project's root as its
# include folder, so the compiler alone would accept any such include. A check
# of the sources rather than narrower include folders per library: includes
# keep their "folder/file.h" form from the root, the tests reach every folder
# through that same root, and a missing header would not say which rule it
# keeps.
#
# Included from the top-level CMakeLists.txt, it defines
# kiv_check_folder_order(<folder>...), which makes every target of those
# folders wait for the check; the build runs this same file as a script
# (cmake -P) whenever one of the folders' files changes, and fails with one
# line per include that breaks the order.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    function(kiv_check_folder_order)
        set(files)
        foreach(folder ${ARGN})
            file(GLOB_RECURSE found CONFIGURE_DEPENDS
                ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.hpp
                ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.ui)
            list(APPEND files ${found})
        endforeach()
        # A list cannot pass through a command line whole; the script splits it.
        string(JOIN "," order ${ARGN})
        set(stamp ${CMAKE_BINARY_DIR}/folderorder.stamp)
        add_custom_command(OUTPUT ${stamp}
            COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DORDER=${order}
                -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
            DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
            COMMENT "Checking the folders' order"
            VERBATIM)
        add_custom_target(folderorder ALL DEPENDS ${stamp})
        foreach(folder ${ARGN})
            get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
            foreach(target ${targets})
                add_dependencies(${target} folderorder)
            endforeach()
        endforeach()
    endfunction()
    return()
endif()

# The script: ROOT is the project's root, ORDER the folders bottom-up, joined
# by commas; STAMP is written when every include keeps the order.
cmake_minimum_required(VERSION 3.22)
string(REPLACE "," ";" order "${ORDER}")
set(faults)
set(below)
foreach(folder ${order})
    list(LENGTH below count)
    if(count EQUAL 0)
        set(rule "${folder} builds on no other folder")
    elseif(count EQUAL 1)
        set(rule "${folder} builds only on ${below}")
    else()
        set(others ${below})
        list(POP_BACK others last)
        list(JOIN others ", " others)
        set(rule "${folder} builds only on ${others} and ${last}")
    endif()

    file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp
        ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.ui)
    foreach(file ${files})
        file(RELATIVE_PATH name ${ROOT} ${file})
        get_filename_component(here ${file} DIRECTORY)
        # Each include as "<form><path>": the form is " for a quoted include,
        # which the compiler looks for beside the file first, and < for an
        # angled one and a Designer form's promoted widget, which it looks
        # for on the include path, that is from the project's root.
        set(includes)
        if(file MATCHES "\\.ui$")
            file(STRINGS ${file} lines REGEX "<header[^>]*>[^<]+</header>")
            foreach(line ${lines})
                string(REGEX MATCHALL "<header[^>]*>[^<]+</header>" headers "${line}")
                foreach(header ${headers})
                    string(REGEX REPLACE "<header[^>]*>[ \t]*([^< \t]+)[ \t]*</header>" "\\1"
                        header "${header}")
                    list(APPEND includes "<${header}")
                endforeach()
            endforeach()
        else()
            file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
            foreach(line ${lines})
                if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
                    list(APPEND includes "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
                endif()
            endforeach()
        endif()

        foreach(include ${includes})
            string(SUBSTRING "${include}" 0 1 form)
            string(SUBSTRING "${include}" 1 -1 path)
            if(form STREQUAL "\"" AND (EXISTS ${here}/${path} OR path MATCHES "^\\.\\.?/"))
                get_filename_component(reached ${here}/${path} ABSOLUTE)
            else()
                get_filename_component(reached ${ROOT}/${path} ABSOLUTE)
            endif()
            file(RELATIVE_PATH reached ${ROOT} ${reached})
            # Only a path into a folder of the project counts: Qt's, OpenCV's
            # and the standard library's headers and the generated forms
            # (ui_*.h) name none.
            if(NOT reached MATCHES "^([^./][^/]*)/")
                continue()
            endif()
            set(used ${CMAKE_MATCH_1})
            if(NOT IS_DIRECTORY ${ROOT}/${used})
                continue()
            endif()
            if(NOT used STREQUAL folder AND NOT used IN_LIST below)
                list(APPEND faults "${name} includes ${path}: ${rule}")
            endif()
        endforeach()
    endforeach()
    list(APPEND below ${folder})
endforeach()

if(faults)
    list(JOIN order ", " order)
    foreach(fault ${faults})
        message(NOTICE "${fault}")
    endforeach()
    message(FATAL_ERROR "Each folder builds only on the folders before it in "
        "KIV_FOLDERS (CMakeLists.txt): ${order}. The includes above break that order.")
endif()
file(TOUCH ${STAMP})
