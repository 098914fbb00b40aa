# HII string packages generated at build time from a readable source kept beside the code.
#
#   uefi_string_package(Target SOURCE Strings.uni NAME Prefix)
#
# runs Tools/HiiStringGen over the source and adds to Target the generated <Prefix>Strings.cpp
# (the constant array <Prefix>Strings: one string package per language behind a 32-bit length,
# ready for HiiRegisterPackageList) and the directory of <Prefix>Strings.h (the string ids as
# EFI_STRING_ID constants).  The source format is described in Tools/HiiStringGen.
#
# The generator is a host program in both presets: the aarch64 tree builds it with the host
# compiler, outside the cross toolchain.

set(UEFI_HII_STRING_GEN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../Tools/HiiStringGen/HiiStringGen.cpp)
set(UEFI_HII_STRING_GEN ${CMAKE_BINARY_DIR}/Tools/HiiStringGen)

if(UEFI_TARGET STREQUAL aarch64)
  find_program(UEFI_HOST_CXX NAMES g++ c++ clang++ REQUIRED)
else()
  set(UEFI_HOST_CXX ${CMAKE_CXX_COMPILER})
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/Tools)
add_custom_command(OUTPUT ${UEFI_HII_STRING_GEN}
  COMMAND ${UEFI_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -o ${UEFI_HII_STRING_GEN} ${UEFI_HII_STRING_GEN_SOURCE}
  DEPENDS ${UEFI_HII_STRING_GEN_SOURCE}
  COMMENT "Building the host tool HiiStringGen"
  VERBATIM)
add_custom_target(HiiStringGen DEPENDS ${UEFI_HII_STRING_GEN})

function(uefi_string_package Target)
  cmake_parse_arguments(A "" "SOURCE;NAME" "" ${ARGN})
  if(NOT A_SOURCE OR NOT A_NAME)
    message(FATAL_ERROR "uefi_string_package(${Target} SOURCE <file> NAME <Prefix>)")
  endif()
  if(NOT TARGET ${Target})
    return()  # a host-only target (a test) in the aarch64 tree
  endif()
  get_filename_component(Source ${A_SOURCE} ABSOLUTE)
  set(OutDir ${CMAKE_CURRENT_BINARY_DIR}/${Target}Hii)
  set(Header ${OutDir}/${A_NAME}Strings.h)
  set(Cpp ${OutDir}/${A_NAME}Strings.cpp)
  file(MAKE_DIRECTORY ${OutDir})
  add_custom_command(OUTPUT ${Header} ${Cpp}
    COMMAND ${UEFI_HII_STRING_GEN} ${Source} ${A_NAME} ${OutDir}
    DEPENDS ${Source} ${UEFI_HII_STRING_GEN} HiiStringGen
    COMMENT "Generating the ${A_NAME} string packages"
    VERBATIM)
  target_sources(${Target} PRIVATE ${Cpp} ${Header})
  target_include_directories(${Target} PUBLIC ${OutDir})
endfunction()
