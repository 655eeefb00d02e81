# Run by ctest after the tests (CTestCustom.cmake in the build folder): the tests that
# skipped and why, which ctest does not print itself. Usage: cmake -DNOTES=FILE -P THIS
if(EXISTS "${NOTES}")
  file(STRINGS "${NOTES}" notes)
  list(SORT notes)
  list(LENGTH notes count)
  message(NOTICE "\nSkipped tests (${count}) and why:")
  foreach(note IN LISTS notes)
    message(NOTICE "  ${note}")
  endforeach()
endif()
