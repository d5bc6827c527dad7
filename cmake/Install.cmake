# What `cmake --install <build> --prefix <p>` puts in place: the launcher and the provisioner it
# runs, both in <p>/bin, because zarn looks for zarn-provision beside its own executable, and
# the manual in <p>/share/doc/zarn, where `zarn-provision --help` points. Nothing else is needed
# at run time but the shared libraries the provisioner loads.
include(GNUInstallDirs)
install(TARGETS zarn zarn-provision RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md")
