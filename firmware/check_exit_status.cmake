# Runs a firmware under qemu and checks that qemu's exit status is the one
# the firmware ended with and that its console text came through: the
# mechanism every firmware test's status relies on.
#
#   cmake "-DRUN=qemu-system-arm -M mps2-an385 ..." -DFIRMWARE=FILE -DSTATUS=N -DTEXT=REGEX -P check_exit_status.cmake

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${RUN} -kernel ${FIRMWARE}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status
                TIMEOUT 120)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "qemu exited with ${status}, not ${STATUS}; its output:\n${output}")
endif()
if(NOT output MATCHES "${TEXT}")
  message(FATAL_ERROR "no \"${TEXT}\" in qemu's output:\n${output}")
endif()
message(STATUS "qemu exited with ${status}, as the firmware ended")
