# vz_emulator_wrappers(<out-var> <program>...)
#
# Tests start the programs themselves (fork and exec). In a cross build they run
# under CMAKE_CROSSCOMPILING_EMULATOR, where the kernel cannot start a target program
# (no binfmt handler for it). This writes one small shell script per program into
# <build>/emulated-bin that starts the program through the emulator with `exec`, so
# the process id the test holds is the program's, and with qemu's -0 so the program
# sees the path the test started as argv[0]. <out-var> receives that directory.
function(vz_emulator_wrappers out_var)
  set(dir ${CMAKE_BINARY_DIR}/emulated-bin)
  set(work ${CMAKE_BINARY_DIR}/CMakeFiles/emulated-bin)
  set(emulator "")
  foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND emulator "'${word}' ")
  endforeach()
  foreach(program ${ARGN})
    file(WRITE ${work}/${program}
"#!/bin/sh
# Starts the ${CMAKE_SYSTEM_PROCESSOR} build of ${program} through the emulator (tests of a cross build).
exec ${emulator}-0 \"$0\" '${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${program}' \"$@\"
")
    file(COPY ${work}/${program} DESTINATION ${dir}
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
