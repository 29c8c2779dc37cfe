# Writes the build date into a source file, touching it only when the date changed.
string(TIMESTAMP today "%Y-%m-%d" UTC)
file(WRITE "${OUT}.new" "#include \"main/build_info.h\"\nnamespace kv {\nconst char kBuildDate[] = \"${today}\";\n}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
