# zlvr_add_installer(<target> TEXT_FILE <file> [DEPENDS <targets>...] [OUTPUT_DIRECTORY <dir>])
# Turns a package text file into a statically linked installer executable.
# (stub: replaced by the launcher work)
function(zlvr_add_installer target)
endfunction()
