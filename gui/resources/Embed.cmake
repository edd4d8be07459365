# Turns a file into a C++ source that defines `extern const unsigned char SYMBOL[]` and
# `extern const unsigned long SYMBOLSize`, the file's bytes unchanged (CR LF kept).
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${_bytes}0x00};\n"
  "extern const unsigned long ${SYMBOL}Size = ${_size};\n")
