# TAMRISK_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer
# and LeakSanitizer) or thread (ThreadSanitizer): every target of the build,
# the program the black-box tests start among them, is compiled and linked
# with it. scripts/sanitize configures such a build folder of its own. Errors
# are recoverable, so that one run of the suite lists every report
# (halt_on_error=0 in the options the script passes).
set(TAMRISK_SANITIZE "" CACHE STRING "Sanitizer of the whole build: address, thread or empty")
set_property(CACHE TAMRISK_SANITIZE PROPERTY STRINGS "" address thread)
if(TAMRISK_SANITIZE STREQUAL "address")
  set(sanitize_flags -fsanitize=address,undefined -fsanitize-recover=address -fno-omit-frame-pointer)
elseif(TAMRISK_SANITIZE STREQUAL "thread")
  set(sanitize_flags -fsanitize=thread)
elseif(NOT TAMRISK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAMRISK_SANITIZE must be address, thread or empty, not ${TAMRISK_SANITIZE}")
endif()
if(sanitize_flags)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
endif()
