# HII string packages generated at build time from a readable source kept beside the code.
#
#   uefi_string_package(Target SOURCE Strings.uni NAME Prefix [RESOURCE <package list GUID>])
#
# runs Tools/HiiStringGen over the source and adds to Target the generated <Prefix>Strings.cpp
# (the constant array <Prefix>Strings: one string package per language behind a 32-bit length,
# ready for HiiRegisterPackageList) and the directory of <Prefix>Strings.h (the string ids as
# EFI_STRING_ID constants).  With RESOURCE, an image also carries the packages as its own
# package list (<Prefix>HiiResource.cpp, the section ".hii"), which the loader installs on the
# image's handle as EFI_HII_PACKAGE_LIST_PROTOCOL without running the image.  The source format
# is described in Tools/HiiStringGen.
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
  cmake_parse_arguments(A "" "SOURCE;NAME;RESOURCE" "" ${ARGN})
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
  set(Outputs ${Header} ${Cpp})
  set(ResourceGuid)
  # The image's own package list, for host modules only: a PE image would carry it as its HII
  # resource in .rsrc, which this build does not make yet.
  if(A_RESOURCE AND NOT UEFI_TARGET STREQUAL aarch64)
    set(ResourceGuid ${A_RESOURCE})
    list(APPEND Outputs ${OutDir}/${A_NAME}HiiResource.cpp)
  endif()
  add_custom_command(OUTPUT ${Outputs}
    COMMAND ${UEFI_HII_STRING_GEN} ${Source} ${A_NAME} ${OutDir} ${ResourceGuid}
    DEPENDS ${Source} ${UEFI_HII_STRING_GEN} HiiStringGen
    COMMENT "Generating the ${A_NAME} string packages"
    VERBATIM)
  target_sources(${Target} PRIVATE ${Outputs})
  target_include_directories(${Target} PUBLIC ${OutDir})
endfunction()
