# Flags for the program's own code.  The program uses no C++ library at run
# time: no exceptions, no RTTI, no thread-safe statics, linked by the C
# driver so that libstdc++ is never pulled in.
function(tarnu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

function(tarnu_program_code target)
  tarnu_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
