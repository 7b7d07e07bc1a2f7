# Warnings as errors, hidden visibility and hardened code generation. The
# Android compile check (tests/ci) uses the same flags.
set(QUILLMAR_WARNING_FLAGS -Wall -Wextra -Wformat=2 -Wshadow -Werror)
set(QUILLMAR_CODEGEN_FLAGS -fvisibility=hidden -fstack-protector-strong -fno-strict-aliasing)
# Probes every page of a large frame, so that no frame steps over a thread's
# guard page; where the compiler has it for the target (clang 14 has it for
# x86 only). The Android check asks the same of each ABI.
set(QUILLMAR_CODEGEN_FLAGS_IF_SUPPORTED -fstack-clash-protection)
include(CheckCXXCompilerFlag)
foreach(flag ${QUILLMAR_CODEGEN_FLAGS_IF_SUPPORTED})
  string(MAKE_C_IDENTIFIER "QUILLMAR_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    list(APPEND QUILLMAR_SUPPORTED_CODEGEN_FLAGS ${flag})
  endif()
endforeach()
function(quillmar_harden_compile target)
  target_compile_options(${target} PRIVATE
    ${QUILLMAR_WARNING_FLAGS} ${QUILLMAR_CODEGEN_FLAGS} ${QUILLMAR_SUPPORTED_CODEGEN_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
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
