# Cross build for Debian arm64 (aarch64-linux-gnu) with Debian's cross compilers
# (packages gcc-aarch64-linux-gnu and g++-aarch64-linux-gnu).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
#
# When qemu-aarch64 is installed (package qemu-user), the tests run under it: CTest and
# GoogleTest's test discovery start every target program through
# CMAKE_CROSSCOMPILING_EMULATOR, with -L pointing at the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VZ_DEB_ARCH arm64 CACHE STRING "Debian architecture of the build")

set(VZ_CROSS_TRIPLE aarch64-linux-gnu)
set(VZ_CROSS_SYSROOT /usr/${VZ_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${VZ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VZ_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${VZ_CROSS_TRIPLE}-strip CACHE FILEPATH "Strip for the target")
set(CMAKE_OBJDUMP ${VZ_CROSS_TRIPLE}-objdump CACHE FILEPATH "Objdump for the target")

# Libraries and headers come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${VZ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VZ_QEMU qemu-aarch64)
if(VZ_QEMU AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VZ_QEMU};-L;${VZ_CROSS_SYSROOT}")
endif()
