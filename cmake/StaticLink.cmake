# Third-party libraries bound into an executable. A program that starts often (zarn at every
# build, zarn-provision whenever its cache files are missing) spends most of a short run in the
# dynamic loader when it maps a score of shared libraries and binds their symbols; linked from
# Debian's static archives, the same code costs only its relative relocations, applied from a
# compact table.
#
# zarn_pkg_modules(<prefix> <module>...)
#   In place of pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET <module>...): defines
#   PkgConfig::<prefix>, which links the modules' shared libraries, except into an executable
#   whose property ZARN_STATIC_THIRD_PARTY is true: that one gets the static archives of the
#   modules and of what they need (pkg-config --static), where Debian ships them. Only the
#   archive members the program references are bound in, so a library that needs one of
#   another's archives only for features this project does not use (libarchive's ACL and LZ4
#   support) links without it. ICU's data archive comes with its code archive: that code is
#   not position-independent, and a shared data library would have the loader copy all of its
#   30 MB into the program at every start.
#
# zarn_link_few_shared(<exe>)
#   Links an executable that stays dynamically linked to the C library (to open shared
#   libraries at run time, or where no static C library exists) with few shared libraries: the
#   C++ runtime and the third-party libraries bound in, unless sanitizers are on (their
#   runtimes want the shared C++ runtime), and relocations kept compact.

include(CheckLinkerFlag)

# The libraries of the C library itself stay as plain -l flags: the link mode picks them.
set(_ZARN_SYSTEM_LIBS c m dl pthread rt util resolv)

# The imported target of one library's static archive (with its shared library as fallback),
# shared by every folder: ZarnStatic::<name>. Empty when neither is found.
function(_zarn_static_lib out name)
  if(name IN_LIST _ZARN_SYSTEM_LIBS)
    set(${out} "-l${name}" PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET ZarnStatic::${name})
    find_library(ZARN_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT ZARN_ARCHIVE_${name})
      find_library(ZARN_ARCHIVE_${name} NAMES ${name})
    endif()
    if(NOT ZARN_ARCHIVE_${name})
      # Fine when the program uses none of the code that needs it (libarchive's ACL and LZ4
      # support); said, so that a link that then lacks symbols names its cause.
      get_property(said GLOBAL PROPERTY ZARN_SAID_NO_${name})
      if(NOT said)
        message(STATUS "No archive or library of ${name} to bind in: linked without it")
        set_property(GLOBAL PROPERTY ZARN_SAID_NO_${name} TRUE)
      endif()
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    add_library(ZarnStatic::${name} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(ZarnStatic::${name} PROPERTIES IMPORTED_LOCATION "${ZARN_ARCHIVE_${name}}")
  endif()
  set(${out} ZarnStatic::${name} PARENT_SCOPE)
endfunction()

# The static link of one pkg-config module: its own archive, which needs what follows it.
function(_zarn_static_module out module)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l ${module}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config --static ${module} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(items "")
  foreach(flag IN LISTS flags)
    string(REGEX REPLACE "^-l" "" name "${flag}")
    _zarn_static_lib(item ${name})
    if(item AND NOT item IN_LIST items)
      list(APPEND items ${item})
    endif()
  endforeach()
  list(POP_FRONT items first)
  if(TARGET "${first}" AND items)
    get_target_property(deps ${first} INTERFACE_LINK_LIBRARIES)
    if(NOT deps)
      set_target_properties(${first} PROPERTIES INTERFACE_LINK_LIBRARIES "${items}")
    endif()
  endif()
  set(${out} ${first} PARENT_SCOPE)
endfunction()

function(zarn_pkg_modules prefix)
  pkg_check_modules(${prefix} REQUIRED ${ARGN})
  set(archives "")
  foreach(module IN LISTS ARGN)
    _zarn_static_module(a ${module})
    list(APPEND archives ${a})
  endforeach()
  add_library(PkgConfig::${prefix} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${prefix} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_CFLAGS_OTHER}"
    INTERFACE_LINK_OPTIONS "${${prefix}_LDFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES
      "$<IF:$<BOOL:$<TARGET_PROPERTY:ZARN_STATIC_THIRD_PARTY>>,${archives},${${prefix}_LINK_LIBRARIES}>")
endfunction()

function(zarn_link_few_shared exe)
  target_link_options(${exe} PRIVATE -Wl,--as-needed -Wl,-O1)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ZARN_HAVE_RELR)
  if(ZARN_HAVE_RELR)
    # Compact relative relocations: less for the dynamic loader to touch at every start.
    target_link_options(${exe} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  if(NOT ZARN_SANITIZE)
    set_target_properties(${exe} PROPERTIES ZARN_STATIC_THIRD_PARTY ON)
    target_link_options(${exe} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
