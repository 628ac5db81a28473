# The part data benchmark: the detail and model commands through the real
# dispatcher against the local parts API at loopback (bench/partdata.sh).
add_executable(ov_partdata_bench ${CMAKE_SOURCE_DIR}/bench/partdata_bench.cpp)
target_link_libraries(ov_partdata_bench PRIVATE orvanta_core)
