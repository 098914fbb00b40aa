# HII forms packages generated at build time from a readable form source kept beside the code.
#
#   uefi_form_package(Target SOURCE Forms.forms NAME Prefix STRINGS Strings.uni)
#
# runs Tools/IfrGen over the source, its string names resolved against the ids of the .uni
# (the one the image's uefi_string_package compiles), and adds to Target the generated
# <Prefix>Forms.cpp (the constant array <Prefix>Forms: the forms package behind a 32-bit
# length, ready for HiiRegisterPackageList) and the directory of <Prefix>Forms.h.  The source
# format is described in Tools/IfrGen.  Like HiiStringGen, the generator is a host program in
# both presets.

set(UEFI_IFR_GEN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../Tools/IfrGen/IfrGen.cpp)
set(UEFI_IFR_GEN ${CMAKE_BINARY_DIR}/Tools/IfrGen)
add_custom_command(OUTPUT ${UEFI_IFR_GEN}
  COMMAND ${UEFI_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -o ${UEFI_IFR_GEN} ${UEFI_IFR_GEN_SOURCE}
  DEPENDS ${UEFI_IFR_GEN_SOURCE}
  COMMENT "Building the host tool IfrGen"
  VERBATIM)
add_custom_target(IfrGen ALL DEPENDS ${UEFI_IFR_GEN})

function(uefi_form_package Target)
  cmake_parse_arguments(A "" "SOURCE;NAME;STRINGS" "" ${ARGN})
  if(NOT A_SOURCE OR NOT A_NAME OR NOT A_STRINGS)
    message(FATAL_ERROR "uefi_form_package(${Target} SOURCE <file> NAME <Prefix> STRINGS <file.uni>)")
  endif()
  if(NOT TARGET ${Target})
    return()
  endif()
  get_filename_component(Source ${A_SOURCE} ABSOLUTE)
  get_filename_component(Strings ${A_STRINGS} ABSOLUTE)
  set(OutDir ${CMAKE_CURRENT_BINARY_DIR}/${Target}Hii)
  set(Outputs ${OutDir}/${A_NAME}Forms.h ${OutDir}/${A_NAME}Forms.cpp)
  file(MAKE_DIRECTORY ${OutDir})
  add_custom_command(OUTPUT ${Outputs}
    COMMAND ${UEFI_IFR_GEN} ${Source} ${Strings} ${A_NAME} ${OutDir}
    DEPENDS ${Source} ${Strings} ${UEFI_IFR_GEN} IfrGen
    COMMENT "Generating the ${A_NAME} forms package"
    VERBATIM)
  target_sources(${Target} PRIVATE ${Outputs})
  target_include_directories(${Target} PUBLIC ${OutDir})
endfunction()
