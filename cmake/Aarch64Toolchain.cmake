# The product: freestanding AArch64 PE32+ images built with clang and lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(UEFI_TARGET aarch64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_FLAGS_INIT "--target=aarch64-windows")
set(CMAKE_CXX_FLAGS_INIT "--target=aarch64-windows")
set(CMAKE_ASM_FLAGS_INIT "--target=aarch64-windows")
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_LINKER lld-link CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Header dependencies for rebuilds (the Generic platform leaves them unset).
foreach(Lang C CXX ASM)
  set(CMAKE_${Lang}_DEPFILE_FORMAT gcc)
  set(CMAKE_DEPFILE_FLAGS_${Lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
endforeach()
