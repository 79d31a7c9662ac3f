# Start-up subscription work of the manager channel: 16 full lists over a
# 16,000-contract snapshot, level 2 and level 1.
add_executable(bench_subscribe ${CMAKE_CURRENT_SOURCE_DIR}/subscribe.cpp)
target_link_libraries(bench_subscribe PRIVATE quil_impl quil_drivers quil_log enyx_hw_sim benchmark::benchmark)
quil_test_warnings(bench_subscribe)
