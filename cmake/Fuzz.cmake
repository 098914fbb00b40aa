# Fuzz targets.  libFuzzer needs clang's runtime (libclang-rt-14-dev), so a fuzz target is
# compiled by clang apart from the gcc tree, straight from the sources it names, and CTest
# runs it with its arguments:
#
#   uefi_fuzz_target(Name SOURCES ... [INCLUDES dir ...] [FLAGS ...] ARGS ...)
#
# Host only; left out, with a message, where clang or its fuzzer runtime is missing.  The
# build depends on every header of Include/, of the INCLUDES folders and beside each source.

find_program(UEFI_FUZZ_CXX NAMES clang++ clang++-14)
if(UEFI_FUZZ_CXX AND NOT UEFI_FUZZ_RUNTIME)
  execute_process(COMMAND ${UEFI_FUZZ_CXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE Runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${Runtime}")
    execute_process(COMMAND ${UEFI_FUZZ_CXX} -print-resource-dir
                    OUTPUT_VARIABLE ResourceDir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(Runtime ${ResourceDir}/lib/linux/libclang_rt.fuzzer-x86_64.a)
  endif()
  if(EXISTS "${Runtime}")
    set(UEFI_FUZZ_RUNTIME ${Runtime} CACHE INTERNAL "clang's libFuzzer runtime")
  endif()
endif()

function(uefi_fuzz_target Name)
  if(UEFI_TARGET STREQUAL aarch64)
    return()
  endif()
  if(NOT UEFI_FUZZ_RUNTIME)
    message(STATUS "${Name}: left out, clang's libFuzzer runtime (libclang-rt-14-dev) is missing")
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;FLAGS;ARGS" ${ARGN})
  set(Headers)
  foreach(Dir ${UEFI_INCLUDE} ${A_INCLUDES})
    file(GLOB_RECURSE Found ${Dir}/*.h)
    list(APPEND Headers ${Found})
  endforeach()
  foreach(Source ${A_SOURCES})
    get_filename_component(Dir ${Source} DIRECTORY)
    file(GLOB Found ${Dir}/*.h)
    list(APPEND Headers ${Found})
  endforeach()
  list(REMOVE_DUPLICATES Headers)
  set(IncludeFlags ${UEFI_INCLUDE} ${A_INCLUDES})
  list(TRANSFORM IncludeFlags PREPEND -I)
  # A fuzz target of a platform folder reaches that folder's internal headers, as its tests do.
  _platform_folder(Folder)
  if(Folder)
    string(TOUPPER ${Folder} Inside)
    list(APPEND IncludeFlags -DPLATFORM_INSIDE_${Inside})
  endif()
  set(Fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${Name}.fuzzer)
  add_custom_command(OUTPUT ${Fuzzer}
    COMMAND ${UEFI_FUZZ_CXX} -std=c++20 -g -O1 -w -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
            ${A_FLAGS} ${IncludeFlags} ${A_SOURCES} -o ${Fuzzer}
    DEPENDS ${A_SOURCES} ${Headers}
    COMMENT "Building the fuzz target ${Name} with clang"
    VERBATIM)
  add_custom_target(${Name} ALL DEPENDS ${Fuzzer})
  add_test(NAME ${Name} COMMAND ${Fuzzer} ${A_ARGS})
endfunction()

# The sources of the base libraries as the host build has them (the portable bodies and the
# host end of the assertion stop), for fuzz targets over product code.
function(uefi_fuzz_base_sources OutVar)
  set(Lib ${UEFI_ROOT}/MdePkg/Library)
  file(GLOB Sources ${Lib}/BaseLib/*.cpp ${Lib}/BaseMemoryLibOptDxe/*.cpp ${Lib}/BaseMemoryLibOptDxe/Portable/*.cpp
       ${Lib}/BasePrintLib/*.cpp)
  list(FILTER Sources EXCLUDE REGEX "AArch64\\.cpp$")
  set(${OutVar} ${Sources} PARENT_SCOPE)
endfunction()
