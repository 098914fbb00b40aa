# Firmware volumes and PCD databases generated at build time.
#
#   uefi_firmware_volume(Target OUTPUT <file> GUID <volume GUID> ARGS <FvGen file list> [DEPENDS ...])
#
# runs Tools/FvGen (a host program in both presets, as HiiStringGen) and makes Target build the
# volume; the file list is FvGen's ({--file GUID TYPE [--ui NAME] [--pe32 PATH] [--raw PATH]}).
#
#   uefi_pcd_database(Target SOURCE <file.pcd> NAME <Prefix>)
#
# runs Tools/PcdDbGen over a PCD source and makes <Prefix>.dxe (the DXE section data) and
# <Prefix>.pei (the earlier phase's data, empty when the source has none) in Target's folder
# of the build, as ${Target}_DXE and ${Target}_PEI.  The source format is described in
# Tools/PcdDbGen.
# The platform's volume (Platform/Volume), for the tests and runs that start images from it.
set(UEFI_PLATFORM_VOLUME ${CMAKE_BINARY_DIR}/Platform/Volume/Platform.fv)

foreach(Tool FvGen PcdDbGen)
  set(Source ${CMAKE_CURRENT_LIST_DIR}/../Tools/${Tool}/${Tool}.cpp)
  set(UEFI_${Tool} ${CMAKE_BINARY_DIR}/Tools/${Tool})
  add_custom_command(OUTPUT ${UEFI_${Tool}}
    COMMAND ${UEFI_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -o ${UEFI_${Tool}} ${Source}
    DEPENDS ${Source} ${CMAKE_CURRENT_LIST_DIR}/../Tools/Common/GuidText.h
    COMMENT "Building the host tool ${Tool}"
    VERBATIM)
  add_custom_target(${Tool} DEPENDS ${UEFI_${Tool}})
endforeach()

function(uefi_firmware_volume Target)
  cmake_parse_arguments(A "" "OUTPUT;GUID" "ARGS;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${UEFI_FvGen} ${A_OUTPUT} ${A_GUID} ${A_ARGS}
    DEPENDS ${UEFI_FvGen} FvGen ${A_DEPENDS}
    COMMENT "Making the firmware volume ${Target}"
    VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${A_OUTPUT})
endfunction()

function(uefi_pcd_database Target)
  cmake_parse_arguments(A "" "SOURCE;NAME" "" ${ARGN})
  get_filename_component(Source ${A_SOURCE} ABSOLUTE)
  set(Dxe ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.dxe)
  set(Pei ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.pei)
  add_custom_command(OUTPUT ${Dxe} ${Pei}
    COMMAND ${UEFI_PcdDbGen} ${Source} ${Pei} ${Dxe}
    DEPENDS ${Source} ${UEFI_PcdDbGen} PcdDbGen
    COMMENT "Generating the PCD database ${A_NAME}"
    VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${Dxe} ${Pei})
  set(${Target}_DXE ${Dxe} PARENT_SCOPE)
  set(${Target}_PEI ${Pei} PARENT_SCOPE)
endfunction()
