# The two build-time constants that must match the receiving server:
# QUILLMAR_IV_TEXT (16 ASCII characters) and QUILLMAR_PUBLIC_KEY_TEXT
# (Base64 of a 162-byte SubjectPublicKeyInfo holding an RSA 1024-bit key).

set(QUILLMAR_DEV_KEY_DIR "${PROJECT_SOURCE_DIR}/keys/dev")

function(quillmar_read_value file out)
  file(READ "${file}" value)
  string(REGEX REPLACE "\r?\n$" "" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

quillmar_read_value("${QUILLMAR_DEV_KEY_DIR}/iv.txt" QUILLMAR_DEV_IV_TEXT)
quillmar_read_value("${QUILLMAR_DEV_KEY_DIR}/public.txt" QUILLMAR_DEV_PUBLIC_KEY_TEXT)

set(QUILLMAR_IV_TEXT "${QUILLMAR_DEV_IV_TEXT}" CACHE STRING
    "AES IV text: exactly 16 ASCII characters")
set(QUILLMAR_PUBLIC_KEY_TEXT "${QUILLMAR_DEV_PUBLIC_KEY_TEXT}" CACHE STRING
    "RSA 1024-bit public key: 216 Base64 characters of a SubjectPublicKeyInfo")

# Decodes standard Base64 (no line breaks) into lower-case hex, or sets the
# result to "" when the text is not Base64.
function(quillmar_base64_to_hex text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(hexdigits "0123456789abcdef")
  string(REGEX REPLACE "=+$" "" body "${text}")
  string(LENGTH "${body}" length)
  set(hex "")
  set(bits 0)
  set(nbits 0)
  math(EXPR last "${length} - 1")
  if(length EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${body}" ${i} 1 c)
    string(FIND "${alphabet}" "${c}" v)
    if(v EQUAL -1)
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    math(EXPR bits "((${bits} << 6) | ${v}) & 0xFFFF")
    math(EXPR nbits "${nbits} + 6")
    if(nbits GREATER_EQUAL 8)
      math(EXPR nbits "${nbits} - 8")
      math(EXPR byte "(${bits} >> ${nbits}) & 0xFF")
      math(EXPR hi "${byte} >> 4")
      math(EXPR lo "${byte} & 15")
      string(SUBSTRING "${hexdigits}" ${hi} 1 h)
      string(SUBSTRING "${hexdigits}" ${lo} 1 l)
      string(APPEND hex "${h}${l}")
    endif()
  endforeach()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(quillmar_check_build_constants)
  string(LENGTH "${QUILLMAR_IV_TEXT}" iv_length)
  if(NOT iv_length EQUAL 16 OR NOT QUILLMAR_IV_TEXT MATCHES "^[ -~]+$")
    message(FATAL_ERROR
      "QUILLMAR_IV_TEXT must be exactly 16 printable ASCII characters "
      "(got ${iv_length} characters)")
  endif()

  set(key "${QUILLMAR_PUBLIC_KEY_TEXT}")
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 216)
    message(FATAL_ERROR
      "QUILLMAR_PUBLIC_KEY_TEXT must be 216 Base64 characters (got ${key_length})")
  endif()
  if(NOT key MATCHES "^[A-Za-z0-9+/]+$")
    message(FATAL_ERROR
      "QUILLMAR_PUBLIC_KEY_TEXT holds characters outside standard Base64 "
      "(no line breaks or padding allowed)")
  endif()
  quillmar_base64_to_hex("${key}" der)
  string(LENGTH "${der}" der_hex_length)
  math(EXPR der_length "${der_hex_length} / 2")
  if(NOT der_length EQUAL 162)
    message(FATAL_ERROR
      "QUILLMAR_PUBLIC_KEY_TEXT decodes to ${der_length} bytes, not the 162 bytes "
      "of an RSA 1024-bit SubjectPublicKeyInfo")
  endif()
  # SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING { SEQUENCE {
  # INTEGER (129 bytes, so a full 1024-bit modulus), INTEGER (exponent) } } }
  set(spki_head "30819f300d06092a864886f70d010101050003818d0030818902818100")
  string(SUBSTRING "${der}" 0 58 head)
  string(SUBSTRING "${der}" 314 4 exponent_head)
  if(NOT head STREQUAL spki_head OR NOT exponent_head STREQUAL "0203")
    message(FATAL_ERROR
      "QUILLMAR_PUBLIC_KEY_TEXT is not a SubjectPublicKeyInfo of an RSA "
      "1024-bit key (rsaEncryption, 1024-bit modulus, 3-byte exponent)")
  endif()
  if(ANDROID AND key STREQUAL QUILLMAR_DEV_PUBLIC_KEY_TEXT)
    message(WARNING
      "Building for Android with the development key of keys/dev: its private "
      "key is public. Pass -DQUILLMAR_PUBLIC_KEY_TEXT and -DQUILLMAR_IV_TEXT "
      "made with quillmar-keygen for a release.")
  endif()
endfunction()

quillmar_check_build_constants()
