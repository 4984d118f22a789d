# Writes a C++ source that holds the bytes of INPUT as the string view
# returned by the function NAME in namespace NAMESPACE; run at build time
# (cmake -P), so a changed INPUT rebuilds the source.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT_NAME} at build time.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "constexpr char BYTES[] = {\n${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view ${NAME}() {\n"
  "    return {BYTES, ${size}};\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
