# Sources of the opener library, shared with the clang fuzz build.
set(QUILLMAR_OPENER_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/base64.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/gunzip.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/key_text.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/payload_opener.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shards.cpp")
