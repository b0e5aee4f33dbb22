# Runs the layer check on a tree of deliberately wrong includes (and some right ones): it must
# fail, naming exactly the wrong ones.
# cmake -DPYTHON=... -DCHECK=tools/check_layers.py -DTREE=... -DEXPECTED=... -P check_layers_rejects.cmake
execute_process(COMMAND ${PYTHON} ${CHECK} ${TREE} RESULT_VARIABLE status OUTPUT_VARIABLE said)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 1)
    message(FATAL_ERROR "the layer check exited ${status} on the wrong includes, not 1:\n${said}")
endif()
if(NOT said STREQUAL expected)
    message(FATAL_ERROR "the layer check said:\n${said}\nexpected:\n${expected}")
endif()
