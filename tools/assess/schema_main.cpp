// quillmar-document-schema: prints the JSON Schema of the opened document,
// made from the library's row tables (docs/document.schema.json).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/assess/document_schema.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fprintf(help ? stdout : stderr,
                 "%susage: quillmar-document-schema > document.schema.json\n",
                 help ? "" : "quillmar-document-schema: takes no arguments\n");
    return help ? 0 : 2;
  }
  const std::string schema = quillmar::documentSchemaText();
  if (std::fwrite(schema.data(), 1, schema.size(), stdout) != schema.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quillmar-document-schema: cannot write the schema\n");
    return 1;
  }
  return 0;
}
