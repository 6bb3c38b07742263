# What the build's script tests (cmake -P) share: they collect their failures in the list
# `failures` and report them together at the end.

# expect_said(<case> <said> <text>...): a failure for every text that <said> does not hold.
function(expect_said case said)
  foreach(text IN LISTS ARGN)
    string(FIND "${said}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND failures "${case}: no '${text}' in: ${said}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# report_failures(<subject>): stops the script listing every failure, or says all went well.
function(report_failures subject)
  if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "${subject}:\n  ${text}")
  endif()
  message(STATUS "${subject}: every case as expected")
endfunction()
