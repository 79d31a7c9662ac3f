quil_add_fuzzer(vint_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vint_decode.cpp
  LIBS quil_impl quil_drivers quil_log enyx_hw_sim)
