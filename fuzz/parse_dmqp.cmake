quil_add_fuzzer(parse_dmqp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/parse_dmqp.cpp
  LIBS quil_impl quil_drivers quil_log enyx_hw_sim)
