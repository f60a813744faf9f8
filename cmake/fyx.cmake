# Module sources live in <dir>/<module>/src/, unit tests in <dir>/<module>/test/.
function(fyx_glob_sources out)
  set(files)
  foreach(d ${ARGN})
    file(GLOB_RECURSE f CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${d}/*/src/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*/src/*.c)
    list(APPEND files ${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(fyx_glob_tests out)
  set(files)
  foreach(d ${ARGN})
    file(GLOB_RECURSE f CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*/test/*.cpp ${CMAKE_SOURCE_DIR}/${d}/test/*.cpp)
    list(APPEND files ${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
