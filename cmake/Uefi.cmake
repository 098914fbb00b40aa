# Build rules shared by every library and image.
#
#   uefi_library(Name SOURCES ... [HOST_SOURCES ...] [AARCH64_SOURCES ...] [LIBS ...])
#   uefi_image(Name KIND application|driver SOURCES ... [LIBS ...])
#   uefi_test(Name SOURCES ... [LIBS ...])          host only; registered with CTest
#   platform_library(Name SOURCES ... [LIBS ...])   a folder of the emulated platform (host only)
#   platform_program(Name SOURCES ... [LIBS ...])   a program of the emulated platform (host only)
#   shell_command_library(Name ...)                 a Shell command library (ShellCommandLibrary.cmake)
#
# The per-target layer of a library is its HOST_SOURCES / AARCH64_SOURCES; nothing
# else in the product may look at which target it is built for.

set(UEFI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(UEFI_INCLUDE ${UEFI_ROOT}/Include)

# Source paths in assertion reports are relative to the tree, also where ccache (base_dir)
# hands the compiler the sources relative to the build folder.
file(RELATIVE_PATH UEFI_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" UEFI_SOURCE_FROM_BUILD "${UEFI_SOURCE_FROM_BUILD}")  # it ends in "/"
set(UEFI_PREFIX_MAP -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${UEFI_SOURCE_FROM_BUILD}/=)
set(UEFI_COMMON_FLAGS ${UEFI_PREFIX_MAP} -Wall -Wextra -Wno-unused-parameter)
set(UEFI_PRODUCT_CXX_FLAGS -fno-exceptions -fno-rtti)

if(UEFI_TARGET STREQUAL aarch64)
  # The debug UART (a PL011) sits where the board puts it: 0x09000000 on QEMU's virt machine.
  # The host's model of it stays at the default.
  set(UEFI_DEBUG_UART_BASE 0x1C090000 CACHE STRING "Base address of the debug UART")
  if(NOT UEFI_DEBUG_UART_BASE MATCHES "^0x[0-9A-Fa-f]+$")
    message(FATAL_ERROR "UEFI_DEBUG_UART_BASE must be a hexadecimal address such as 0x09000000")
  endif()
  list(APPEND UEFI_COMMON_FLAGS -DUEFI_DEBUG_UART_BASE=${UEFI_DEBUG_UART_BASE}
       -O2 -ffreestanding -nostdlibinc -fno-stack-protector -mno-stack-arg-probe
       -fno-threadsafe-statics -ffunction-sections -fdata-sections
       -Werror=global-constructors -Werror=exit-time-destructors)
  set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
  set(CMAKE_EXECUTABLE_SUFFIX .efi)
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  if(UEFI_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

function(_uefi_product_flags Target)
  target_include_directories(${Target} PUBLIC ${UEFI_INCLUDE})
  target_compile_options(${Target} PRIVATE ${UEFI_COMMON_FLAGS}
                         $<$<COMPILE_LANGUAGE:CXX>:${UEFI_PRODUCT_CXX_FLAGS}>)
  if(NOT UEFI_TARGET STREQUAL aarch64)
    set_target_properties(${Target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden)
  endif()
endfunction()

function(uefi_library Name)
  cmake_parse_arguments(A "" "" "SOURCES;HOST_SOURCES;AARCH64_SOURCES;LIBS" ${ARGN})
  set(Sources ${A_SOURCES})
  if(UEFI_TARGET STREQUAL aarch64)
    list(APPEND Sources ${A_AARCH64_SOURCES})
  else()
    list(APPEND Sources ${A_HOST_SOURCES})
  endif()
  add_library(${Name} STATIC ${Sources})
  _uefi_product_flags(${Name})
  if(A_LIBS)
    target_link_libraries(${Name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# An image: a PE32+ file for aarch64 (checked after the link), a loadable module
# exporting only its entry point for the host.  MODULE_NAME is the name that the
# image prints in its assertion reports (default: the target name).
function(uefi_image Name)
  cmake_parse_arguments(A "" "KIND;MODULE_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT A_MODULE_NAME)
    set(A_MODULE_NAME ${Name})
  endif()
  if(A_KIND STREQUAL application)
    set(Subsystem efi_application)
    set(SubsystemNumber 10)
  else()
    set(Subsystem efi_boot_service_driver)
    set(SubsystemNumber 11)
  endif()
  set(AutoGen ${CMAKE_CURRENT_BINARY_DIR}/${Name}AutoGen.cpp)
  set(AutoGenText "#include <Base.h>\nextern \"C\" const CHAR8 gEfiCallerBaseName[] = \"${A_MODULE_NAME}\";\n")
  if(NOT UEFI_TARGET STREQUAL aarch64)
    # The host loader reads the subsystem from this section, as firmware reads it from the PE header.
    string(APPEND AutoGenText
           "extern \"C\" __attribute__((used, section(\".uefi_subsystem\"))) const UINT16 gEfiImageSubsystem = ${SubsystemNumber};\n")
  endif()
  file(GENERATE OUTPUT ${AutoGen} CONTENT "${AutoGenText}")
  if(UEFI_TARGET STREQUAL aarch64)
    add_executable(${Name} ${A_SOURCES} ${AutoGen})
    _uefi_product_flags(${Name})
    target_link_libraries(${Name} PRIVATE ${A_LIBS})
    target_link_options(${Name} PRIVATE /nodefaultlib /entry:_ModuleEntryPoint
                        /subsystem:${Subsystem} /machine:arm64 /opt:ref /opt:icf)
    add_custom_command(TARGET ${Name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${Name}> -DSUBSYSTEM=${SubsystemNumber}
              -P ${UEFI_ROOT}/cmake/PeCheck.cmake
      VERBATIM)
  else()
    add_library(${Name} MODULE ${A_SOURCES} ${AutoGen})
    _uefi_product_flags(${Name})
    target_link_libraries(${Name} PRIVATE ${A_LIBS})
    # The image's own code keeps default visibility so that its entry point can be exported;
    # the version script then exports nothing else.  Libraries stay hidden.
    set_target_properties(${Name} PROPERTIES PREFIX "" SUFFIX ".so"
                          CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default)
    target_link_options(${Name} PRIVATE -Wl,--version-script=${UEFI_ROOT}/cmake/Image.map)
  endif()
endfunction()

# Warnings of the host-only code, the platform and the tests: each one is mended, or silenced
# at its line with the reason.
set(UEFI_HOST_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter -Werror)

# The platform folder that the current CMakeLists.txt belongs to (Core for Platform/Core/Test),
# or "" outside Platform/.
function(_platform_folder OutVar)
  file(RELATIVE_PATH Relative ${UEFI_ROOT}/Platform ${CMAKE_CURRENT_SOURCE_DIR})
  set(Folder "")
  if(NOT Relative MATCHES "^\\.\\.")
    string(REGEX REPLACE "/.*" "" Folder "${Relative}")
  endif()
  set(${OutVar} ${Folder} PARENT_SCOPE)
endfunction()

# Code under Platform/<Folder>/ (its sources and Test/, fuzz targets in Test/Fuzz/) sees that folder's own headers
# by name, and PLATFORM_INSIDE_<FOLDER> lets it include the folder's *Internal.h; every other
# header of the platform is included by its path from the tree's root ("Platform/Core/Handle.h").
function(_platform_folder_flags Target)
  _platform_folder(Folder)
  if(Folder)
    string(TOUPPER ${Folder} Inside)
    target_include_directories(${Target} PRIVATE ${UEFI_ROOT}/Platform/${Folder})
    target_compile_definitions(${Target} PRIVATE PLATFORM_INSIDE_${Inside})
  endif()
endfunction()

function(_platform_flags Target)
  target_include_directories(${Target} PUBLIC ${UEFI_ROOT} ${UEFI_INCLUDE})
  _platform_folder_flags(${Target})
  target_compile_options(${Target} PRIVATE ${UEFI_PREFIX_MAP} ${UEFI_HOST_WARNING_FLAGS})
endfunction()

# A folder of the emulated platform: ordinary host C++, never linked into an image.
function(platform_library Name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${Name} STATIC ${A_SOURCES})
  _platform_flags(${Name})
  target_link_libraries(${Name} PUBLIC ${A_LIBS})
endfunction()

function(platform_program Name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${Name} ${A_SOURCES})
  _platform_flags(${Name})
  target_link_libraries(${Name} PRIVATE ${A_LIBS})
endfunction()

# A GoogleTest program run by CTest: one entry for the whole program, or with SEPARATE one entry
# per test (CTest then runs a slow program's tests side by side).
function(uefi_test Name)
  if(UEFI_TARGET STREQUAL aarch64)
    return()
  endif()
  cmake_parse_arguments(A "SEPARATE" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${Name} ${A_SOURCES})
  target_include_directories(${Name} PRIVATE ${UEFI_INCLUDE})
  # A library's Test folder sees the library's own headers, which are private to it.
  get_filename_component(Parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/Test$")
    target_include_directories(${Name} PRIVATE ${Parent})
  endif()
  _platform_folder_flags(${Name})
  target_compile_options(${Name} PRIVATE ${UEFI_PREFIX_MAP} ${UEFI_HOST_WARNING_FLAGS})
  # GCC 12 at -O3 (the bench preset) reports overlapping copies inside libstdc++'s own string
  # concatenation (GCC bug 105329), which every test builds its expected texts with: a false
  # report in the standard library's headers, not in our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    target_compile_options(${Name} PRIVATE -Wno-restrict)
  endif()
  target_link_libraries(${Name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(A_SEPARATE)
    include(GoogleTest)
    gtest_discover_tests(${Name} TEST_PREFIX ${Name}. DISCOVERY_TIMEOUT 60)
  else()
    add_test(NAME ${Name} COMMAND ${Name})
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/HiiStrings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FormPackages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ShellCommandLibrary.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FirmwareVolume.cmake)
