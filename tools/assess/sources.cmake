# Sources of the assessment library, shared with the clang fuzz build.
set(QUILLMAR_ASSESS_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/assessment.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/attestation.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/attestation_options.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/challenge.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/der_reader.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/device_key.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/document_paths.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/document_schema.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/document_shape.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/json_reader.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/key_description.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/leaf_certificate.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/replay_memory.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shape_check.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/signals.cpp")
