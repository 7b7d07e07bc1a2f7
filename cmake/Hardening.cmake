# Warnings as errors, hidden visibility and hardened code generation.
function(quillmar_harden_compile target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wformat=2 -Wshadow -Werror
    -fvisibility=hidden
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>
    -fstack-protector-strong
    -fno-strict-aliasing)
  # _FORTIFY_SOURCE needs optimisation; Debug builds go without it.
  target_compile_definitions(${target} PRIVATE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endfunction()

# Full RELRO, non-executable stack, and loadable segments aligned to 16 KB
# pages, which devices with 16 KB pages require of native libraries.
function(quillmar_harden_link target)
  target_link_options(${target} PRIVATE
    -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack
    -Wl,-z,max-page-size=16384)
endfunction()
