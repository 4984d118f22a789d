# The Node.js that builds the web UI and runs the suites written for it: the
# pinned one that scripts/deps installs into build/tools/node when the
# system's is older (scripts/node.pin), else the first node on PATH. Looked
# up afresh at every configure, so a node installed since is taken up.
#   NODE_PROGRAM         that node
#   VELMORA_NODE_DIR     its folder, put first on PATH by velmora_node_tests()
# A build folder configured before this lookup holds NODE_PROGRAM in its
# cache, which would stop the search.
unset(NODE_PROGRAM CACHE)
find_program(NODE_PROGRAM node HINTS ${PROJECT_SOURCE_DIR}/build/tools/node/bin NO_CACHE REQUIRED)
get_filename_component(VELMORA_NODE_DIR ${NODE_PROGRAM} DIRECTORY)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-node ${NODE_PROGRAM}
  RESULT_VARIABLE node_ok OUTPUT_QUIET ERROR_VARIABLE node_why ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT node_ok EQUAL 0)
  message(WARNING "${node_why}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/node.pin)

# Every test of the calling folder runs with that node (and npm under it)
# first on PATH.
function(velmora_node_tests)
  get_directory_property(tests TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${VELMORA_NODE_DIR}")
  endif()
endfunction()
