# Test-only helper for the crash-path and GLib-forwarding tests: a small
# program that runs the real start-up and then fails on purpose. It is built
# only with the tests and never installed; the app itself has no such trigger.
if(OV_BUILD_TESTS)
  add_executable(ov-log-probe ${CMAKE_SOURCE_DIR}/tests/tools/log_probe.cpp)
  target_link_libraries(ov-log-probe PRIVATE orvanta_core)
  # Its own frames carry file:line in any build type (the tests look for them).
  target_compile_options(ov-log-probe PRIVATE -g)
  set_target_properties(ov-log-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # ov_tests is defined later in the top-level file; hook the dependency then.
  cmake_language(DEFER CALL add_dependencies ov_tests ov-log-probe)
endif()
