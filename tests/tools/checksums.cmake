# Writes the .md5 and .sha1 files beside the published jar and POM, as repositories carry them.
foreach(ext jar pom)
  foreach(algo MD5 SHA1)
    file(${algo} "${DIR}/${BASE}.${ext}" sum)
    string(TOLOWER ${algo} suffix)
    file(WRITE "${DIR}/${BASE}.${ext}.${suffix}" "${sum}")
  endforeach()
endforeach()
