# The package text decoder and the writing of the archive, part of the
# launcher library.
target_sources(zlvr_launcher PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/base64.cc"
  "${CMAKE_CURRENT_LIST_DIR}/base64_file.cc")

if(ZLVR_BUILD_TESTS)
  zlvr_add_gtest(base64_test "${CMAKE_CURRENT_LIST_DIR}/base64_test.cc")
  zlvr_add_gtest(base64_file_test "${CMAKE_CURRENT_LIST_DIR}/base64_file_test.cc")
  # Defines its own package text, as an installer does.
  zlvr_add_gtest(base64_embedded_test "${CMAKE_CURRENT_LIST_DIR}/base64_embedded_test.cc")
endif()
