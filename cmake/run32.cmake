# ami_find_run32(<var>): the command that runs a 32-bit x86 program on this
# machine, for the i386 build's tests and the cross-architecture runs.
# Empty where the kernel runs such programs itself, and where no 32-bit
# toolchain is installed. Some kernels have no i386 compatibility mode;
# there the programs run under qemu's user-mode emulator, which executes
# their SSE2 arithmetic as the processor does.
function(ami_find_run32 out)
  set(probe ${CMAKE_BINARY_DIR}/run32_probe)
  file(WRITE ${probe}/probe.cpp "int main() { return 0; }\n")
  try_run(ran compiled ${probe}/build ${probe}/probe.cpp
          COMPILE_DEFINITIONS -m32 LINK_OPTIONS -m32)
  set(run32 "")
  if(compiled AND NOT ran EQUAL 0)
    find_program(AMI_QEMU_I386 qemu-i386)
    if(NOT AMI_QEMU_I386)
      message(FATAL_ERROR "This kernel runs no 32-bit programs and qemu-i386 is missing: "
                          "run tools/install-deps.sh as root (Debian package qemu-user).")
    endif()
    set(run32 ${AMI_QEMU_I386})
    message(STATUS "32-bit programs run under ${run32}")
  endif()
  set(${out} "${run32}" PARENT_SCOPE)
endfunction()
