# Cross build for Debian armhf (arm-linux-gnueabihf) with Debian's cross compilers
# (packages gcc-arm-linux-gnueabihf and g++-arm-linux-gnueabihf).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# When qemu-arm is installed (package qemu-user), the tests run under it: CTest and
# GoogleTest's test discovery start every target program through
# CMAKE_CROSSCOMPILING_EMULATOR, with -L pointing at the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VZ_DEB_ARCH armhf CACHE STRING "Debian architecture of the build")

set(VZ_CROSS_TRIPLE arm-linux-gnueabihf)
set(VZ_CROSS_SYSROOT /usr/${VZ_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${VZ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VZ_CROSS_TRIPLE}-g++)
# 64-bit file offsets, as on a 64-bit system: files and directories of any size
# (readdir on a file system with 64-bit directory offsets, as under qemu-user on a
# 64-bit host, fails with EOVERFLOW without it).
# -Wno-psabi: no notes that the passing of some arguments changed in GCC 7.1; everything
# here is built with one compiler.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
set(CMAKE_STRIP ${VZ_CROSS_TRIPLE}-strip CACHE FILEPATH "Strip for the target")
set(CMAKE_OBJDUMP ${VZ_CROSS_TRIPLE}-objdump CACHE FILEPATH "Objdump for the target")

# Libraries and headers come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${VZ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VZ_QEMU qemu-arm)
if(VZ_QEMU AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VZ_QEMU};-L;${VZ_CROSS_SYSROOT}")
endif()
