# The catalog generator: a library the tests and the benchmark link, and the
# `ovgen` tool that writes seeded parts libraries (tests, bench, demo).
add_library(ovgencatalog STATIC ${CMAKE_SOURCE_DIR}/tools/gencatalog/gencatalog.cpp)
target_include_directories(ovgencatalog PUBLIC ${CMAKE_SOURCE_DIR}/tools/gencatalog)
target_link_libraries(ovgencatalog PUBLIC PkgConfig::SQLITE)
# The generator runs at full speed even in a debug build of everything else.
# Its model is one long function of table literals: tracking where each of its
# variables lives takes GCC longer than all the rest of the file (and is given
# up on anyway), so the file's debug info keeps lines and types only.
target_compile_options(ovgencatalog PRIVATE -O2 $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking>)

add_executable(ovgen ${CMAKE_SOURCE_DIR}/tools/gencatalog/ovgen.cpp)
target_link_libraries(ovgen PRIVATE ovgencatalog)

# The benchmark: the catalog commands through the real dispatcher against the
# same statements run bare, on a generated million-part library.
add_executable(ov_bench ${CMAKE_SOURCE_DIR}/bench/catalog_bench.cpp)
target_link_libraries(ov_bench PRIVATE orvanta_core ovgencatalog)

# The test binary is defined after this file is read: hook it up at the end.
function(ov_gencatalog_attach_tests)
  if(TARGET ov_tests)
    target_link_libraries(ov_tests PRIVATE ovgencatalog)
    target_compile_definitions(ov_tests PRIVATE OV_OVGEN_PATH="$<TARGET_FILE:ovgen>")
    add_dependencies(ov_tests ovgen)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ov_gencatalog_attach_tests)
