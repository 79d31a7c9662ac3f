quil_add_fuzzer(md_handler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/md_handler.cpp
  LIBS quil_impl quil_drivers quil_log enyx_hw_sim quil_sessiongen)
