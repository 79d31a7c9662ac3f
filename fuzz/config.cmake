quil_add_fuzzer(config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config.cpp
  LIBS quil_impl quil_drivers quil_log enyx_hw_sim)
