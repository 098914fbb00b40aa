# A command library reaches the Shell only through the protocols and the framework: with the
# include path of each command library, a source that includes the Shell's private state does
# not compile, while it does with ShellCore's own (so the probe itself is sound).
#
#   cmake -DCOMPILER=c++ -DWORK=dir -DLIBRARIES=a|b -DINCLUDES_ShellCore=x|y -DINCLUDES_a=... -P CheckLibraryLayering.cmake

file(MAKE_DIRECTORY ${WORK})
set(Probe ${WORK}/PrivateStateProbe.cpp)
file(WRITE ${Probe} "#include \"ShellGlobalState.h\"\nvoid Probe() { ShellInfoObject.PageBreakEnabled = FALSE; }\n")

function(compile_probe Target OutResult OutText)
  string(REPLACE "|" ";" Dirs "${INCLUDES_${Target}}")
  set(Flags)
  foreach(Dir ${Dirs})
    list(APPEND Flags -I${Dir})
  endforeach()
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -fno-exceptions -fno-rtti ${Flags} ${Probe}
                  RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
  set(${OutResult} ${Result} PARENT_SCOPE)
  set(${OutText} "${Output}" PARENT_SCOPE)
endfunction()

compile_probe(ShellCore Result Output)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the probe does not compile with ShellCore's include path:\n${Output}")
endif()
string(REPLACE "|" ";" Libraries "${LIBRARIES}")
if(NOT Libraries)
  message(FATAL_ERROR "no command library to check")
endif()
foreach(Library ${Libraries})
  compile_probe(${Library} Result Output)
  if(Result EQUAL 0)
    message(FATAL_ERROR "${Library} can include the Shell's private ShellGlobalState.h")
  endif()
  if(NOT Output MATCHES "ShellGlobalState.h")
    message(FATAL_ERROR "${Library}: the probe failed for another reason:\n${Output}")
  endif()
  message(STATUS "${Library}: the Shell's private headers are out of reach")
endforeach()
