# Runs the body test under user-mode emulation of one processor model and checks, from
# the emulator's log of translated code, that the DC ZVA zeroing path really ran.
#   cmake -DQEMU=... -DCPU=... -DPROGRAM=... -DLOG=... -P RunBodyTest.cmake
execute_process(COMMAND ${QEMU} -cpu ${CPU} -d in_asm -D ${LOG} ${PROGRAM}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
message("${Output}${Errors}")
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "body test failed on ${CPU} (exit ${Result})")
endif()
# Matched by encoding (DC ZVA, Xt is 0xD50B7420 | t), since the emulator prints the raw
# word byte-reversed and the disassembly garbled for some models.
file(STRINGS ${LOG} ZeroBlocks REGEX "d50b74[23][0-9a-f]|[23][0-9a-f]740bd5")
if(NOT ZeroBlocks)
  message(FATAL_ERROR "the zero fills never reached DC ZVA on ${CPU}")
endif()
