# A Shell command library: one folder of ShellPkg/Library with its handlers, its man pages and
# its strings.
#
#   shell_command_library(Name SOURCES ... STRINGS Strings.uni NAME Prefix [LIBS ...])
#
# builds the library over the Shell's framework and the base libraries (LIBS: what it uses
# besides, such as UefiHandleParsingLib), with its string package (<Prefix>Strings and the
# header of its string ids), and enters it in the list that ShellCore links and LinkCheck
# links whole.  The library's own folder is PRIVATE and the Shell application's folder is not
# on its path: a command reaches the Shell through the protocols and the framework only.  The
# image registers the library once its record is named in the Shell's constructor list.

set(SHELL_COMMAND_LIBRARY_BASE
    UefiShellCommandLib UefiShellLib UefiHiiLib UefiFileHandleLib UefiDevicePathLib UefiLib
    UefiRuntimeServicesTableLib UefiBootServicesTableLib UefiMemoryAllocationLib BaseMemoryLibOptDxe BasePrintLib
    BaseLib BaseDebugLibSerialPort)

function(shell_command_library Name)
  cmake_parse_arguments(A "" "STRINGS;NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES OR NOT A_STRINGS OR NOT A_NAME)
    message(FATAL_ERROR "shell_command_library(${Name} SOURCES <files> STRINGS <file.uni> NAME <Prefix>)")
  endif()
  uefi_library(${Name} SOURCES ${A_SOURCES} LIBS ${A_LIBS} ${SHELL_COMMAND_LIBRARY_BASE})
  target_include_directories(${Name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  uefi_string_package(${Name} SOURCE ${A_STRINGS} NAME ${A_NAME})
  set_property(GLOBAL APPEND PROPERTY SHELL_COMMAND_LIBRARIES ${Name})
endfunction()
