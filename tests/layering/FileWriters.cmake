# Every file that replaces another is written through kit::writeFileAtomically (src/kit/FileWriting.h),
# which checks what reached the disk before the rename: no source of SOURCE_DIR writes through
# QSaveFile, whose buffered writes can hide a full disk until a short file has replaced the old one.
# Usage: cmake -DSOURCE_DIR=... -P FileWriters.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
set(faults 0)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "QSaveFile")
  if(lines)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    message("${name}: writes through QSaveFile; use kit::writeFileAtomically")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} file(s) write around kit::writeFileAtomically")
endif()
