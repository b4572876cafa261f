# One settings target that every target of ours links: language standard,
# warnings and strictness. Third-party headers come in as SYSTEM includes.
add_library(kt_settings INTERFACE)
target_compile_features(kt_settings INTERFACE cxx_std_20)
target_compile_options(kt_settings INTERFACE -Wall -Wextra -Wshadow)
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

# Bounds-checked standard containers; the test command turns this on.
if(KT_ASSERTIONS)
  target_compile_definitions(kt_settings INTERFACE _GLIBCXX_ASSERTIONS)
endif()

# Places a built program into the program folder.
function(kt_install_to_dist target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KT_DIST_DIR})
endfunction()
