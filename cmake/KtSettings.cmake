# One settings target that every target of ours links: language standard,
# warnings and strictness. Third-party headers come in as SYSTEM includes.
add_library(kt_settings INTERFACE)
target_compile_features(kt_settings INTERFACE cxx_std_20)
target_compile_options(kt_settings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(KT_WERROR)
  target_compile_options(kt_settings INTERFACE -Werror)
endif()
target_compile_definitions(kt_settings INTERFACE
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER)
# Undefined behaviour stops the program like a memory error does, so a test
# that runs into it fails instead of printing a line nobody reads.
if(KT_ASAN)
  target_compile_options(kt_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kt_settings INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# Data races stop the program too (halt_on_error in the test environment,
# see tests/CMakeLists.txt). The two sanitizers cannot share a process.
if(KT_TSAN)
  if(KT_ASAN)
    message(FATAL_ERROR "KT_TSAN and KT_ASAN exclude each other; configure one build for each")
  endif()
  target_compile_options(kt_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kt_settings INTERFACE -fsanitize=thread)
endif()

# Bounds-checked standard containers; the test command turns this on.
if(KT_ASSERTIONS)
  target_compile_definitions(kt_settings INTERFACE _GLIBCXX_ASSERTIONS)
endif()

# Places a built program into the program folder.
function(kt_install_to_dist target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KT_DIST_DIR})
endfunction()

# Optional tests depend on tools found at configure time. Each records
# whether it is on and, when off, what is missing; the configure step ends
# with the list (scripts/build.sh shows it), so a test that was left out
# does not go unnoticed.
#   kt_optional_tests(<title> <variables that must all be true...>)
function(kt_optional_tests title)
  set(missing)
  foreach(var ${ARGN})
    if(NOT ${var})
      list(APPEND missing ${var})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    set(state "off, not found: ${missing}")
  else()
    set(state "on")
  endif()
  set_property(GLOBAL APPEND PROPERTY KT_OPTIONAL_SUMMARY "${title}: ${state}")
endfunction()

# Records an optional test with a state of its own (off for a reason other
# than a missing tool).
function(kt_optional_tests_note title state)
  set_property(GLOBAL APPEND PROPERTY KT_OPTIONAL_SUMMARY "${title}: ${state}")
endfunction()

function(kt_print_optional_summary)
  get_property(lines GLOBAL PROPERTY KT_OPTIONAL_SUMMARY)
  message(STATUS "[kt] Optional tests:")
  foreach(line ${lines})
    message(STATUS "[kt]   ${line}")
  endforeach()
endfunction()
