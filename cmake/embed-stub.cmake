# Writes OUT, a C++ source that holds the bytes of the stub STUB for capsel-sfx
# to carry (tools/capsel-sfx/sfx/embedded_stub.h); with no STUB, one that holds
# none. The marker's first byte is stored as zero and put back when the tool
# reads its stub: the tool itself holds no second configuration record.
#   cmake -DSTUB=capsel-stub.exe -DOUT=embedded_stub_data.cpp -P embed-stub.cmake
cmake_minimum_required(VERSION 3.21)
set(size 0)
set(record 0)
set(bytes "0")
if(STUB)
  file(READ "${STUB}" hex HEX)
  # The marker "KDW\1sfx\2" at a whole byte of the hex text.
  set(marker 4b44570173667802)
  set(from 0)
  set(at -1)
  set(searching ON)
  while(searching)
    string(SUBSTRING "${hex}" ${from} -1 rest)
    string(FIND "${rest}" ${marker} found)
    if(found LESS 0)
      set(searching OFF)
    else()
      math(EXPR candidate "${from} + ${found}")
      math(EXPR odd "${candidate} % 2")
      math(EXPR from "${candidate} + 1")
      if(odd EQUAL 0)
        set(at ${candidate})
        set(searching OFF)
      endif()
    endif()
  endwhile()
  if(at LESS 0)
    message(FATAL_ERROR "${STUB} is not a capsel-sfx stub: it holds no configuration record")
  endif()
  string(SUBSTRING "${hex}" 0 ${at} head)
  math(EXPR after "${at} + 2")
  string(SUBSTRING "${hex}" ${after} -1 tail)
  set(hex "${head}00${tail}")
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  math(EXPR record "${at} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${STUB} by cmake/embed-stub.cmake.\n"
  "#include <stdint.h>\n"
  "extern const uint8_t kEmbeddedStubBytes[] = {\n${bytes}};\n"
  "extern const uint32_t kEmbeddedStubSize = ${size};\n"
  "extern const uint32_t kEmbeddedStubRecord = ${record};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
