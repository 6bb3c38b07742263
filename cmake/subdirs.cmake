# add_subdirectories_with_lists(): adds every folder below the current one that has a
# CMakeLists.txt, in name order (tests/, bench/, tools/ grow by adding a folder).
function(add_subdirectories_with_lists)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
