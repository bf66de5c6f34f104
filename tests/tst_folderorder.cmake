# Runs the folders' order check (CHECK) on a small tree of its own, made in
# WORK, and compares the lines it reports with those expected: each form of
# include that must be refused, beside the includes that must pass.
cmake_minimum_required(VERSION 3.22)

set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${WORK})
function(put name)
    string(JOIN "\n" text ${ARGN})
    file(WRITE ${tree}/${name} "${text}\n")
endfunction()

# Includes that keep the order: the system's, Qt's, OpenCV's, a generated
# form, a file beside the includer (also in a folder of its own), the own
# folder and the folders below, a commented-out line; tests/ may include
# anything and is not checked.
put(definitions/enums.h "#include <QString>" "#include \"enums.h\""
    "#include \"definitions/thermogram.h\"" "#include <vector>")
put(definitions/thermogram.h "#pragma once")
put(processing/filter.cpp "#include <opencv2/core.hpp>" "#include <QtCore/QObject>"
    "#include \"definitions/enums.h\"" "#include <processing/filter.h>"
    "// #include \"viewer/recorder.h\"")
put(board/link.cpp "#include \"processing/filter.h\"" "#include \"stages/inner.h\""
    "#include \"ui_link.h\"")
put(board/stages/inner.h "#include \"../link.h\"")
put(viewer/panel.ui "<header>viewer/label.h</header>"
    "<header location=\"global\">board/link.h</header>")
put(app/main.cpp "#include \"viewer/panel.h\"" "#include \"definitions/enums.h\"")
put(tests/tst_app.cpp "#include \"app/mainwindow.h\"")
file(MAKE_DIRECTORY ${tree}/tools/tfgraph)

# Includes that break it: up, sideways (tools/, tests/), in a header, in the
# angled form, through a relative path, and from a Designer form.
put(definitions/frame.h "#include \"processing/filter.h\"")
put(processing/processor.cpp "#include \"viewer/recorder.h\"" "  #  include <board/frame.h>"
    "#include \"../viewer/label.h\"")
put(processing/denoiser.h "#include \"tools/tfgraph/weightsfile.h\"")
put(board/parser.h "#include \"tests/support/simboard.h\"")
put(viewer/merged.ui "<header>app/mergedimagewidget.h</header>")
set(expected
    "definitions/frame.h includes processing/filter.h: definitions builds on no other folder"
    "processing/denoiser.h includes tools/tfgraph/weightsfile.h: processing builds only on definitions"
    "processing/processor.cpp includes viewer/recorder.h: processing builds only on definitions"
    "processing/processor.cpp includes board/frame.h: processing builds only on definitions"
    "processing/processor.cpp includes ../viewer/label.h: processing builds only on definitions"
    "board/parser.h includes tests/support/simboard.h: board builds only on definitions and processing"
    "viewer/merged.ui includes app/mergedimagewidget.h: viewer builds only on definitions, processing and board")

execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DORDER=definitions,processing,board,viewer,app
        -DSTAMP=${WORK}/stamp -P ${CHECK}
    RESULT_VARIABLE result ERROR_VARIABLE output)
string(REGEX MATCHALL "[^\n]* includes [^\n]*: [^\n]*builds[^\n]*" reported "${output}")
set(missing ${expected})
list(REMOVE_ITEM missing ${reported})
set(unexpected ${reported})
list(REMOVE_ITEM unexpected ${expected})
if(result EQUAL 0 OR EXISTS ${WORK}/stamp OR missing OR unexpected)
    list(JOIN missing "\n  " missing)
    list(JOIN unexpected "\n  " unexpected)
    message(FATAL_ERROR "The check exited with ${result}.\nNot reported:\n  ${missing}\n"
        "Reported wrongly:\n  ${unexpected}\nIts output:\n${output}")
endif()

# Once the faults are gone, it passes and writes its stamp.
file(REMOVE ${tree}/definitions/frame.h ${tree}/processing/processor.cpp
    ${tree}/processing/denoiser.h ${tree}/board/parser.h ${tree}/viewer/merged.ui)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DORDER=definitions,processing,board,viewer,app
        -DSTAMP=${WORK}/stamp -P ${CHECK}
    RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/stamp)
    message(FATAL_ERROR "The check refused a tree that keeps the order:\n${output}")
endif()
