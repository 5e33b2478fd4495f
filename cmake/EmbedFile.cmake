# Writes a C++ source that holds the bytes of IN as velmaris::embedded::NAME.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}. Do not edit.\n"
  "#include <string_view>\n"
  "namespace velmaris::embedded {\n"
  "static const char data_[] = {${bytes} 0};\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}{data_, ${size}};\n"
  "}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
