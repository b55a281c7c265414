# zarnik_discover_test_suites(<target> [PROPERTIES <name> <value>...])
#
# Registers one CTest test per GoogleTest suite of <target> (named as the suite,
# running "<suite>.*"), found when ctest starts, as gtest_discover_tests does in
# PRE_TEST mode for single tests. Meant for programs of many short tests: a test
# process of a sanitizer build takes about half a second of processor time to
# start with its private bus and server, more than most such tests take. One
# process per suite halved the processor time of the whole sanitizer suite.
function(zarnik_discover_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(properties "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "\
set(program [==[$<TARGET_FILE:${target}>]==])
if(NOT EXISTS \"\${program}\")
  # Not built in this tree: a test that says so, as gtest_discover_tests adds.
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
else()
  execute_process(COMMAND \"\${program}\" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 300)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"\${program} --gtest_list_tests failed: \${status}\")
  endif()
  string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
  foreach(line IN LISTS lines)
    # Suites stand at the start of a line, as \"Name.\" or \"Instances/Name.\".
    if(line MATCHES \"^([^ ]+)\\\\.( +#.*)?$\")
      set(suite \"\${CMAKE_MATCH_1}\")
      add_test(\"\${suite}\" \"\${program}\" \"--gtest_filter=\${suite}.*\")
      set_tests_properties(\"\${suite}\" PROPERTIES
        WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]${properties})
    endif()
  endforeach()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
