# Doxygen's input filter for the public headers (sed -E). The headers are commented with plain
# // lines, which Doxygen does not take for documentation; this hands it /// lines instead, and
# ///< for a comment after a member or an enumerator, so that every comment the headers carry
# shows in the reference without the headers taking a second comment style.
s#^([[:space:]]*)//([^/!]|$)#\1///\2#
s#([;,])([[:space:]]+)//([^/]|$)#\1\2///<\3#
