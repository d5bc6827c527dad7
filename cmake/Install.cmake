# What `cmake --install <build> --prefix <p>` puts in place: the launcher and the provisioner it
# runs, both in <p>/bin, because zarn looks for zarn-provision beside its own executable.
# Nothing else is needed at run time but the shared libraries the provisioner loads.
include(GNUInstallDirs)
install(TARGETS zarn zarn-provision RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
