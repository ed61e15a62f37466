# Run by ctest: declares one test per GoogleTest suite of a test program.
# A process per suite instead of per case: the sanitizer build pays about
# half a second to start each process, which was most of the test phase.
# The list is read again only when the program is newer than it.
#
# In: suite_exe, suite_filter, suite_prefix, suite_dir, suite_list,
#     suite_properties (a list of property/value pairs).
if(NOT EXISTS "${suite_list}" OR "${suite_exe}" IS_NEWER_THAN "${suite_list}")
  execute_process(COMMAND "${suite_exe}" --gtest_list_tests "--gtest_filter=${suite_filter}"
    WORKING_DIRECTORY "${suite_dir}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    # A program that cannot list its cases still shows up, as a failing test.
    set(script "add_test(\"${suite_prefix}.listing\" \"${suite_exe}\" --gtest_list_tests)\n")
  else()
    set(script "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      # Suite lines start in the first column and end in '.', maybe followed
      # by a comment naming the type parameter.
      if(line MATCHES "^([^ #][^ ]*)\\.")
        set(suite "${CMAKE_MATCH_1}")
        string(APPEND script "add_test(\"${suite_prefix}.${suite}\" \"${suite_exe}\" \"--gtest_filter=${suite}.*\")\n"
          "set_tests_properties(\"${suite_prefix}.${suite}\" PROPERTIES WORKING_DIRECTORY \"${suite_dir}\" ${suite_properties})\n")
      endif()
    endforeach()
  endif()
  file(WRITE "${suite_list}" "${script}")
endif()
include("${suite_list}")
