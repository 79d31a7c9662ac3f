# Warning set for the project's own targets. Applied per target so that
# third-party code (GoogleTest macros) is not held to it.
set(QUIL_WARNING_FLAGS
  -Wall -Wextra -Wformat=2 -Wshadow -Wconversion -Wsign-conversion
  -Wcast-align -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wundef -Wpointer-arith -Wmissing-declarations)
if(QUIL_WERROR)
  list(APPEND QUIL_WARNING_FLAGS -Werror)
endif()

function(quil_warnings target)
  target_compile_options(${target} PRIVATE ${QUIL_WARNING_FLAGS})
endfunction()

# Tests keep the format and conversion checks but not the strictest ones,
# which GoogleTest's own macros trip.
function(quil_test_warnings target)
  set(flags -Wall -Wextra -Wformat=2 -Wshadow)
  if(QUIL_WERROR)
    list(APPEND flags -Werror)
  endif()
  target_compile_options(${target} PRIVATE ${flags})
endfunction()
