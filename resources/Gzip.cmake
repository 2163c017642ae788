# cmake -DGZIP=... -DIN=... -DOUT=... -P Gzip.cmake
# -n leaves out the name and time, so the package is the same on every build;
# -9 is what lintian asks of man pages and changelogs.
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUT}.tmp")
    message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
