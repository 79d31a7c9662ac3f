# Per-record dispatch of the receive loop: one DMA message to its callback.
add_executable(bench_dispatch ${CMAKE_CURRENT_SOURCE_DIR}/dispatch.cpp)
target_link_libraries(bench_dispatch PRIVATE quil_impl quil_drivers quil_log enyx_hw_sim benchmark::benchmark)
quil_test_warnings(bench_dispatch)
